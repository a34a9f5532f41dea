// NetTransport's default behaviour: a SendOrReceive built from Send and Receive for transports
// that cannot wait on both directions at once, and the TLS sniffing check.
#include "net/nettransport.h"

#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

void NetTransport::GetEncryptionType(StrBuf &value)
{
    value.Clear();
}

void NetTransport::GetPeerFingerprint(StrBuf &value)
{
    value.Clear();
}

int NetTransport::Peek(int, char *, int)
{
    return -1;
}

// One direction per call: after a successful send it returns without reading, so a caller that
// also wants input must call again. With a send error already set, it goes straight to receiving.
int NetTransport::SendOrReceive(NetIoPtrs &io, Error *se, Error *re)
{
    if (io.sendPtr != io.sendEnd && !se->Test()) {
        Send(io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr), se);
        if (!se->Test()) {
            // Send gives no count, so no error is taken to mean that the whole range went out.
            io.sendPtr = io.sendEnd;
            return 1;
        }
    }
    if (io.recvPtr == io.recvEnd || re->Test())
        return 0;
    int n = Receive(io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr), re);
    // End of stream and failure both give 0 here; only re can tell them apart.
    if (n <= 0)
        return 0;
    io.recvPtr += n;
    return 1;
}

int NetTransport::CheckForHandshake(int fd)
{
    unsigned char head[3];
    int n = Peek(fd, reinterpret_cast<char *>(head), 3);
    if (n < 3) {
        if (zvdebug.Level(DT_SSL) >= 1)
            zvdebug.printf("Peek return %d bytes.\n", n);
        return 0;
    }
    // Bytes 16 03 01 give 1, while a plain-text opening such as "GET" gives 2.
    if (head[0] == 0x16 && head[1] == 0x03 && head[2] >= 1 && head[2] <= 4)
        return 1;
    if (zvdebug.Level(DT_SSL) >= 1)
        zvdebug.printf("Peek signature not SSL.\n");
    return 2;
}
