// ClientVarHandle: one value the server sends in pieces ("client-WriteVarPartial"), kept under
// the message's handle until its consumer takes it. Leans on LastChance and StrBuf.
#pragma once

#include <vector>

#include "support/handler.h"
#include "support/strbuf.h"

class Error;

class ClientVarHandle : public LastChance
{
public:
    // A total size of 4 GiB or more sets MsgClient::DataOutOfBounds and marks the value failed.
    ClientVarHandle(long long totalSize, int expectedCount, Error *e);
    ~ClientVarHandle() override;

    // Takes one piece at its offset; false (the value marked failed, e set) when the piece
    // breaks the announced bounds. A failed value takes nothing more.
    bool AddPiece(int sequence, long long offset, const StrPtr &data, Error *e);

    // Marks the value failed with MsgClient::DataOutOfBounds.
    void SetFailed(Error *e);
    bool Failed() const { return failed; }
    int PiecesReceived() const { return piecesReceived; }
    long long BytesReceived() const { return bytesReceived; }
    long long TotalSize() const { return totalSize; }
    // The assembled value, the total size long; bytes no piece covered are zero.
    const StrPtr &Value();

private:
    struct Piece
    {
        long long offset;
        StrBuf data;
    };

    // Pieces as they came, laid out only when the value is read: memory follows the bytes
    // received, never the size a message announces.
    std::vector<Piece> pieces;
    StrBuf value;
    bool assembled = false;
    int expectedCount;
    int piecesReceived = 0;
    long long totalSize;
    long long bytesReceived = 0;
    bool failed = false;
};
