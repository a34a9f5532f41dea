// RpcTransport: the buffered transport with RPC message framing: a 5-byte header (check byte,
// little-endian body length) before each body. Leans on NetBuffer.
#pragma once

#include "net/netbuffer.h"

class Error;
class RpcSendBuffer;
class StrBuf;
class StrPtr;

class RpcTransport : public NetBuffer
{
public:
    // A sender refuses this length and more; a receiver takes 11 up to one less.
    static constexpr unsigned TooBigLength = 0x1FFFFFFF;
    static constexpr unsigned MinLength = 11;
    static constexpr int HeaderLength = 5;

    using NetBuffer::NetBuffer;
    using NetBuffer::Receive;
    using NetBuffer::Send;

    // Writes one message (nothing is flushed); a body too large sets MsgRpc::TooBig on se.
    void Send(const StrPtr *body, Error *re, Error *se);
    // The same bytes, header and body handed over in one piece: a large message can then go
    // to the socket straight from the send buffer.
    void Send(RpcSendBuffer *body, Error *re, Error *se);
    // Appends one message's body: 1 when whole, 0 at the end of the stream or on a transport
    // failure before a header, -1 for a bad header (MsgRpc::NotZV) or a short body (MsgRpc::Read).
    int Receive(StrBuf *body, Error *re, Error *se);

    // Each whole message already received and not yet read, in order: its body is handed to
    // each() until that returns false. Neither a partial message nor what follows a bad header
    // is handed over; nothing is taken from the buffer.
    template <typename Each> void ForEachReceived(Each each) const
    {
        StrRef pending = RecvPending();
        const unsigned char *p = reinterpret_cast<const unsigned char *>(pending.Text());
        for (long long left = pending.Length(); left >= HeaderLength;) {
            long long length = CheckHeader(p);
            if (length < 0 || left - HeaderLength < length)
                return;
            if (!each(StrRef(reinterpret_cast<const char *>(p) + HeaderLength,
                             static_cast<int>(length))))
                return;
            p += HeaderLength + length;
            left -= HeaderLength + length;
        }
    }

    // True when a whole message (header and body) is already received and not yet read.
    bool MessageReady() const
    {
        StrRef pending = RecvPending();
        if (pending.Length() < HeaderLength)
            return false;
        long long length = CheckHeader(reinterpret_cast<const unsigned char *>(pending.Text()));
        return length >= 0 && pending.Length() - HeaderLength >= length;
    }

    static void MakeHeader(unsigned length, unsigned char *header);
    // The body length, or -1 when the header is refused.
    static long long CheckHeader(const unsigned char header[HeaderLength]);
};
