// ClientVarHandle.
#include "client/clientvarhandle.h"

#include <cstring>

#include "msgs/msgclient.h"
#include "support/error.h"

ClientVarHandle::ClientVarHandle(long long size, int count, Error *e)
    : expectedCount(count), totalSize(size)
{
    // Sizes from 4 GiB are refused as the protocol says; from 2 GiB too, since a StrBuf's
    // length is an int and could not hold the value.
    if (size < 0 || size > 0x7FFFFFFELL) {
        SetFailed(e);
        totalSize = 0;
    }
}

void ClientVarHandle::SetFailed(Error *e)
{
    e->Set(MsgClient::DataOutOfBounds);
    failed = true;
    SetError();
}

ClientVarHandle::~ClientVarHandle() = default;

bool ClientVarHandle::AddPiece(int sequence, long long offset, const StrPtr &data, Error *e)
{
    if (failed)
        return true;
    long long len = data.Length();
    // The sums stay far inside 64 bits: every term is below 2^32.
    bool fits = piecesReceived < expectedCount && sequence >= 0 && sequence <= expectedCount &&
                offset >= 0 && offset <= totalSize && offset + len <= totalSize &&
                bytesReceived + len <= totalSize;
    if (!fits) {
        SetFailed(e);
        return false;
    }
    if (assembled) {
        std::memcpy(value.Text() + offset, data.Text(), static_cast<size_t>(len));
    } else {
        Piece &p = pieces.emplace_back();
        p.offset = offset;
        p.data.Set(data);
    }
    bytesReceived += len;
    ++piecesReceived;
    return true;
}

const StrPtr &ClientVarHandle::Value()
{
    if (assembled)
        return value;
    value.Clear();
    if (!failed && totalSize > 0) {
        char *out = value.AppendRoom(static_cast<int>(totalSize));
        std::memset(out, 0, static_cast<size_t>(totalSize));
        value.NulTerminate();
        for (const Piece &p : pieces)
            std::memcpy(out + p.offset, p.data.Text(), static_cast<size_t>(p.data.Length()));
        // Each piece was copied once; the laid-out value is all that is kept.
        pieces.clear();
    }
    assembled = true;
    return value;
}
