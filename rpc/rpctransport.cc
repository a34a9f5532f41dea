// RpcTransport: message framing over NetBuffer. A body is read in chunks of net.rcvbufsize, so a
// header claiming a huge length commits memory only as bytes arrive. Leans on MsgRpc.
#include "rpc/rpctransport.h"

#include "msgs/msgrpc.h"
#include "rpc/rpcsendbuffer.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvtunable.h"

// Turns message bodies into framed bytes and back: MakeHeader and CheckHeader are the two halves
// of one header format, used by both Send forms and by Receive. Lengths are checked before a byte
// of the message is written or a byte of its body is read. Receive appends to the body it is
// given, so a caller who wants a single message must pass an empty one.
void RpcTransport::MakeHeader(unsigned length, unsigned char *header)
{
    for (int i = 0; i < 4; ++i)
        header[i + 1] = static_cast<unsigned char>(length >> (8 * i));
    // A length of 300 is stored as 2C 01 00 00 in hex, and the check byte is 2C ^ 01 = 2D.
    header[0] = header[1] ^ header[2] ^ header[3] ^ header[4];
}

long long RpcTransport::CheckHeader(const unsigned char header[HeaderLength])
{
    if (header[0] != (header[1] ^ header[2] ^ header[3] ^ header[4]))
        return -1;
    unsigned length =
        header[1] | header[2] << 8 | header[3] << 16 | static_cast<unsigned>(header[4]) << 24;
    // Five zero bytes pass the check above, since the XOR of zeros is 0; the minimum length turns
    // them away.
    if (length < MinLength || length >= TooBigLength)
        return -1;
    return length;
}

void RpcTransport::Send(const StrPtr *body, Error *re, Error *se)
{
    unsigned length = static_cast<unsigned>(body->Length());
    if (length >= TooBigLength) {
        se->Set(MsgRpc::TooBig);
        return;
    }
    unsigned char header[HeaderLength];
    MakeHeader(length, header);
    NetBuffer::Send(reinterpret_cast<char *>(header), HeaderLength, re, se);
    if (!se->Test())
        NetBuffer::Send(body->Text(), body->Length(), re, se);
}

void RpcTransport::Send(RpcSendBuffer *body, Error *re, Error *se)
{
    if (static_cast<unsigned>(body->GetBufferLength()) >= TooBigLength) {
        se->Set(MsgRpc::TooBig);
        return;
    }
    StrRef message = body->Framed(MakeHeader);
    NetBuffer::Send(message.Text(), message.Length(), re, se);
}

int RpcTransport::Receive(StrBuf *body, Error *re, Error *se)
{
    unsigned char header[HeaderLength];
    if (!NetBuffer::Receive(reinterpret_cast<char *>(header), HeaderLength, re, se))
        return 0;
    long long length = CheckHeader(header);
    if (length < 0) {
        re->Set(MsgRpc::NotZV);
        return -1;
    }
    int chunkMax = zvtunable.Value(ZVT_NET_RCVBUFSIZE);
    if (chunkMax <= 0)
        chunkMax = 1048576;
    // With chunks of 1048576, a body of 2500000 bytes is read as 1048576, 1048576 and 402848. Room
    // is asked for anew in each round, because growing the buffer may move its storage.
    for (long long left = length; left > 0;) {
        int chunk = static_cast<int>(left < chunkMax ? left : chunkMax);
        char *room = body->AppendRoom(chunk);
        if (!NetBuffer::Receive(room, chunk, re, se)) {
            // Here room still marks the start of the chunk that failed: that chunk is cut off,
            // while the whole chunks before it stay in the body.
            body->SetLength(static_cast<int>(room - body->Text()));
            body->NulTerminate();
            re->Set(MsgRpc::Read);
            return -1;
        }
        left -= chunk;
    }
    body->NulTerminate();
    return 1;
}
