// NetBuffer: buffered sends and receives over a NetTransport, with raw deflate (window bits -15,
// memory level 8) in either direction. Waiting to receive always offers the pending output too.
#include "net/netbuffer.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strops.h"
#include "support/zvdebug.h"

namespace {

int Tunable(int index)
{
    return zvtunable.Value(index);
}

// Wire bytes for a dump with the values of password, ticket and token variables masked; under a
// secret scope the whole dump is. The bytes are read as variables (name, NUL, 4-byte length,
// value, NUL), "data" masked too when the function's name is secret; when they do not read that
// way from start to end, everything from the first secret word on is masked instead.
StrBuf MaskedForDump(const char *p, int n)
{
    StrBuf out;
    if (ZVDebug::InSecretScope()) {
        out.Set(ZVDebug::SecretMask);
        return out;
    }
    if (!ZVDebug::IsSecret(StrRef(p, n))) {
        out.Set(p, static_cast<unsigned>(n));
        return out;
    }
    // Two passes: the first finds the function, whose name may make "data" secret too.
    bool secretData = false;
    int pos = 0;
    for (int pass = 0; pass < 2; ++pass) {
        pos = 0;
        while (pos < n) {
            const char *nul = static_cast<const char *>(std::memchr(p + pos, 0, n - pos));
            if (!nul || nul + 5 > p + n)
                break;
            int at = static_cast<int>(nul - p);
            const unsigned char *len = reinterpret_cast<const unsigned char *>(nul + 1);
            unsigned v = len[0] | len[1] << 8 | len[2] << 16 | static_cast<unsigned>(len[3]) << 24;
            if (v > static_cast<unsigned>(n - at - 6) || p[at + 5 + v])
                break;
            StrRef name(p + pos, at - pos);
            StrRef value(p + at + 5, static_cast<int>(v));
            if (!pass) {
                if (name == "func" && ZVDebug::IsSecret(value))
                    secretData = true;
            } else {
                out.Append(p + pos, static_cast<unsigned>(at + 5 - pos));
                if (ZVDebug::IsSecret(name) || (secretData && name == "data"))
                    out.Append(ZVDebug::SecretMask);
                else
                    out.Append(&value);
                out.Append("", 1);
            }
            pos = at + 6 + static_cast<int>(v);
        }
        if (pos != n)
            break;
    }
    if (pos == n)
        return out;
    // Not variables from start to end: keep what precedes the first secret word.
    int first = n;
    for (int i = 0; i < n && first == n; ++i)
        if (ZVDebug::IsSecret(StrRef(p + i, n - i < 6 ? n - i : 6)))
            first = i;
    out.Set(p, static_cast<unsigned>(first));
    out.Append(ZVDebug::SecretMask);
    return out;
}

} // namespace

NetBuffer::NetBuffer(NetTransport *t) : transport(t)
{
    sendBuf.AppendRoom(std::max(Tunable(ZVT_NET_BUFSIZE), 1));
    recvBuf.AppendRoom(std::max(Tunable(ZVT_NET_RCVBUFSIZE), 1));
    ResetSend();
    ResetRecv();
}

NetBuffer::~NetBuffer()
{
    if (zin) {
        inflateEnd(zin);
        delete zin;
    }
    if (zout) {
        deflateEnd(zout);
        delete zout;
    }
    delete transport;
}

void NetBuffer::ResetSend()
{
    io.sendPtr = io.sendEnd = SendBase();
}

void NetBuffer::ResetRecv()
{
    rcvRead = io.recvPtr = RecvBase();
    io.recvEnd = RecvLimit();
}

// With nothing pending start at the buffer's start; pending bytes that reach the end move down.
void NetBuffer::MakeSendRoom()
{
    if (io.sendPtr == io.sendEnd) {
        ResetSend();
    } else if (io.sendEnd == SendLimit() && io.sendPtr != SendBase()) {
        int pending = static_cast<int>(io.sendEnd - io.sendPtr);
        std::memmove(SendBase(), io.sendPtr, pending);
        io.sendPtr = SendBase();
        io.sendEnd = SendBase() + pending;
    }
}

void NetBuffer::TidyRecv()
{
    if (rcvRead == RecvBase())
        return;
    if (rcvRead == io.recvPtr) {
        rcvRead = io.recvPtr = RecvBase();
    } else if (io.recvPtr == io.recvEnd) {
        int unread = static_cast<int>(io.recvPtr - rcvRead);
        std::memmove(RecvBase(), rcvRead, unread);
        rcvRead = RecvBase();
        io.recvPtr = RecvBase() + unread;
    }
}

void NetBuffer::GrowRecv(int capacity)
{
    int cap = recvBuf.Length();
    if (capacity <= cap)
        return;
    long readAt = rcvRead - RecvBase();
    long dataAt = io.recvPtr - RecvBase();
    recvBuf.AppendRoom(capacity - cap);
    rcvRead = RecvBase() + readAt;
    io.recvPtr = RecvBase() + dataAt;
    io.recvEnd = RecvLimit();
}

void NetBuffer::GrowSend(int capacity)
{
    int cap = sendBuf.Length();
    if (capacity <= cap)
        return;
    // The pending range may point at a caller's bytes only inside Send; here it is ours.
    long from = io.sendPtr - SendBase();
    long to = io.sendEnd - SendBase();
    sendBuf.AppendRoom(capacity - cap);
    io.sendPtr = SendBase() + from;
    io.sendEnd = SendBase() + to;
}

void NetBuffer::SetBufferSizes(int recvSize, int sendSize)
{
    GrowRecv(recvSize);
    GrowSend(sendSize);
}

void NetBuffer::ResizeBuffer()
{
    TidyRecv();
    if (rcvRead != RecvBase() || !Tunable(ZVT_NET_AUTOTUNE))
        return;
    if (io.recvEnd - io.recvPtr > Tunable(ZVT_NET_RCVBUFLOWMARK))
        return;
    long cap = recvBuf.Length();
    long grow = Tunable(ZVT_NET_RCVBUFSIZE);
    long left = Tunable(ZVT_NET_RCVBUFMAXSIZE) - cap;
    if (left < grow)
        grow = left;
    if (grow <= 0)
        return;
    GrowRecv(static_cast<int>(cap + grow));
    if (zvdebug.Level(DT_NET) >= 2)
        zvdebug.printf("NetBuffer grow to %d\n", recvBuf.Length());
}

void NetBuffer::Send(const char *data, int n, Error *re, Error *se)
{
    if (zvdebug.Level(DT_NET) >= 5) {
        zvdebug.printf("NetBuffer snd %d: ", n);
        StrOps::Dump(MaskedForDump(data, n));
    }

    int writeLimit = std::min(sendBuf.Length(), Tunable(ZVT_NET_SENDLIMIT));
    // Once the send error is set nothing more can be written; the transport would only read.
    while (n > 0 && !se->Test()) {
        int pending = static_cast<int>(io.sendEnd - io.sendPtr);

        if (!pending && n >= writeLimit && !zout) {
            // Large writes go out from the caller's memory.
            io.sendPtr = data;
            io.sendEnd = data + n;
            ResizeBuffer();
            int moved = transport->SendOrReceive(io, se, re);
            int done = static_cast<int>(io.sendPtr - data);
            ResetSend();
            if (!moved)
                return;
            data += done;
            n -= done;
            continue;
        }

        if (pending >= writeLimit && !(zout && !pending)) {
            ResizeBuffer();
            if (!transport->SendOrReceive(io, se, re))
                return;
            continue;
        }

        MakeSendRoom();
        char *space = const_cast<char *>(io.sendEnd);
        int room = static_cast<int>(SendLimit() - space);
        if (zout) {
            zout->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            zout->avail_in = static_cast<uInt>(n);
            zout->next_out = reinterpret_cast<Bytef *>(space);
            zout->avail_out = static_cast<uInt>(room);
            int r = deflate(zout, Z_NO_FLUSH);
            compressedPending = 1;
            if (r != Z_OK && r != Z_BUF_ERROR) {
                se->Set(MsgSupp::Deflate);
                return;
            }
            data += n - static_cast<int>(zout->avail_in);
            n = static_cast<int>(zout->avail_in);
            io.sendEnd = space + (room - static_cast<int>(zout->avail_out));
        } else {
            int take = std::min(n, room);
            std::memcpy(space, data, take);
            io.sendEnd = space + take;
            data += take;
            n -= take;
        }
    }
}

void NetBuffer::Flush(Error *re, Error *se)
{
    if (zvdebug.Level(DT_NET) >= 1)
        zvdebug.printf("NetBuffer flush\n");
    while (!se->Test()) {
        if (io.sendPtr == io.sendEnd && !compressedPending)
            return;
        MakeSendRoom();
        char *space = const_cast<char *>(io.sendEnd);
        int room = static_cast<int>(SendLimit() - space);
        if (compressedPending && room > 0) {
            zout->next_in = nullptr;
            zout->avail_in = 0;
            zout->next_out = reinterpret_cast<Bytef *>(space);
            zout->avail_out = static_cast<uInt>(room);
            int r = deflate(zout, Z_FULL_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) {
                se->Set(MsgSupp::Deflate);
                return;
            }
            io.sendEnd = space + (room - static_cast<int>(zout->avail_out));
            compressedPending = zout->avail_out == 0;
        }
        TidyRecv();
        if (io.sendPtr == io.sendEnd)
            continue;
        if (!transport->SendOrReceive(io, se, re))
            return;
    }
}

int NetBuffer::Fill(Error *re, Error *se)
{
    ResizeBuffer();
    if (io.recvPtr == io.recvEnd)
        return 0;
    return transport->SendOrReceive(io, se, re);
}

// Inflates buffered input (or, with none, what zlib still holds) into the destination.
// Returns -1 at the end of the compressed stream or on failure, else 0. Either way the stream
// is over: what follows it cannot be read, so it is dropped rather than left for a caller that
// would wait for it to shrink. Output that filled the destination before the end still counts;
// the next call reports the end.
int NetBuffer::Inflate(char *&dest, int &n, Error *re)
{
    int unread = RecvReady();
    zin->next_in = reinterpret_cast<Bytef *>(rcvRead);
    zin->avail_in = static_cast<uInt>(unread);
    zin->next_out = reinterpret_cast<Bytef *>(dest);
    zin->avail_out = static_cast<uInt>(n);
    int r = inflate(zin, Z_NO_FLUSH);
    rcvRead += unread - static_cast<int>(zin->avail_in);
    int produced = n - static_cast<int>(zin->avail_out);
    dest += produced;
    n -= produced;
    inflateHeld = zin->avail_out == 0;
    if (r == Z_BUF_ERROR) {
        inflateHeld = 0;
        return 0;
    }
    if (r == Z_OK)
        return 0;
    inflateDone = r == Z_STREAM_END ? 1 : 2;
    inflateHeld = 0;
    rcvRead = io.recvPtr;
    TidyRecv();
    return InflateEnded(n, re);
}

// 0 when nothing is missing from the destination; else -1, with the failure on re.
int NetBuffer::InflateEnded(int missing, Error *re)
{
    if (!missing)
        return 0;
    if (inflateDone == 2 && !re->Test())
        re->Set(MsgSupp::Inflate);
    return -1;
}

int NetBuffer::Receive(char *buffer, int length, Error *re, Error *se)
{
    if (inflateDone) {
        InflateEnded(length, re);
        return 0;
    }
    char *dest = buffer;
    int n = length;
    while (n > 0) {
        if (RecvReady() > 0 || (zin && inflateHeld)) {
            if (zin) {
                // zlib may keep output back after taking all of its input; ask for it before
                // waiting, or both sides could wait for each other.
                if (Inflate(dest, n, re) < 0)
                    return 0;
                if (RecvReady() > 0 || inflateHeld)
                    continue;
            } else {
                int take = std::min(n, RecvReady());
                std::memcpy(dest, rcvRead, take);
                rcvRead += take;
                dest += take;
                n -= take;
                continue;
            }
            if (!n)
                break;
        }

        if (zin || n < recvBuf.Length()) {
            if (zout) {
                Flush(re, se);
                if (RecvReady() > 0)
                    continue;
            }
            ResetRecv();
            if (!transport->SendOrReceive(io, se, re))
                return 0;
        } else {
            char *start = dest;
            io.recvPtr = dest;
            io.recvEnd = dest + std::min(n, recvBuf.Length());
            int moved = transport->SendOrReceive(io, se, re);
            int got = static_cast<int>(io.recvPtr - start);
            ResetRecv();
            if (!moved)
                return 0;
            dest += got;
            n -= got;
        }
    }
    if (zvdebug.Level(DT_NET) >= 5) {
        zvdebug.printf("NetBuffer rcv %d: ", length);
        StrOps::Dump(MaskedForDump(buffer, length));
    }
    return length;
}

void NetBuffer::SendCompression(Error *e)
{
    if (zout)
        return;
    if (zvdebug.Level(DT_NET) >= 4)
        zvdebug.printf("NetBuffer send compressing\n");
    zout = new z_stream();
    if (deflateInit2(zout, Tunable(ZVT_ZLIB_COMPRESSION_LEVEL), Z_DEFLATED, -15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        delete zout;
        zout = nullptr;
        e->Set(MsgSupp::DeflateInit);
    }
}

void NetBuffer::RecvCompression(Error *e)
{
    if (zin)
        return;
    if (zvdebug.Level(DT_NET) >= 4)
        zvdebug.printf("NetBuffer recv compressing\n");
    zin = new z_stream();
    if (inflateInit2(zin, -15) != Z_OK) {
        delete zin;
        zin = nullptr;
        e->Set(MsgSupp::InflateInit);
    }
}

int NetBuffer::IsAlive()
{
    if (transport->IsAlive())
        return 1;
    rcvRead = io.recvPtr;
    TidyRecv();
    return 0;
}

int NetBuffer::DuplexReady()
{
    if (RecvReady() > 0)
        return 1;
    return transport->DuplexReady();
}
