// NetSslTransport, the data half: SendOrReceive driving SSL_read and SSL_write over the
// non-blocking socket with the maximum wait and the break callback, the close with its FIN
// drain, and the cleartext fallback of a server whose peer does not speak TLS.
#include <cerrno>
#include <chrono>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "msgs/msgrpc.h"
#include "net/keepalive.h"
#include "net/netssltrace.h"
#include "net/netssltransport.h"
#include "net/nettcpselector.h"
#include "support/error.h"

using netssl::Traced;

namespace {

long MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count());
}

} // namespace

int NetSslTransport::SendOrReceive(NetIoPtrs &io, Error *se, Error *re)
{
    if (cleartext)
        return NetTcpTransport::SendOrReceive(io, se, re);
    if (t < 0) {
        if (Traced(1))
            zvdebug.printf("%s NetSslTransport::SendOrReceive connection closed, returning w/o "
                           "doing anything.\n",
                           Dir());
        return 0;
    }
    if (!ssl) {
        DoHandshake(se);
        if (se->Test())
            return 0;
    }

    long long max = GetMaxWait();
    auto start = std::chrono::steady_clock::now();
    int slice = max >= 1 && max <= 500 ? static_cast<int>(max) : 500;
    int write_waiton_write = 0, write_waiton_read = 0;
    int read_waiton_write = 0, read_waiton_read = 0;
    const StrBuf &port = portParser.GetPortText();

    for (bool firstPass = true;; firstPass = false) {
        bool doRead = io.recvPtr != io.recvEnd && !re->Test();
        bool doWrite = io.sendPtr != io.sendEnd && !se->Test();
        if (!doRead && !doWrite)
            return 0;
        // Bytes the library holds, decrypted or not yet (it reads ahead of the records). Once an
        // operation has asked for more input, what it holds is an incomplete record that only
        // the socket can complete: counting it would skip the wait and spin.
        int sslPending = SSL_has_pending(ssl) && !read_waiton_read && !write_waiton_read;
        int readable = doRead || write_waiton_read || read_waiton_read;
        int writable = doWrite || write_waiton_write || read_waiton_write;

        int wait;
        int poll = breakCallback && breakCallback->PollMs() > 0 ? breakCallback->PollMs() : slice;
        if (readable && sslPending)
            wait = 0;
        else if (readable)
            wait = breakCallback ? poll : max ? slice : -1;
        else
            wait = !max ? -1 : breakCallback ? poll : slice;

        // The first pass tries the operation before any wait: the library answers "want read"
        // or "want write" at no cost when the socket is not ready, and a ready one saves a poll.
        if (!firstPass && (wait != 0 || !sslPending)) {
            if (selector->Select(readable, writable, wait) < 0) {
                re->Sys("select", "socket");
                return 0;
            }
        }
        if (max && MsSince(start) >= max) {
            lastRead = 0;
            if (Traced(1))
                zvdebug.printf("%s SSL SendOrReceive maxwait expired.\n", Dir());
            if (doRead)
                re->Set(MsgRpc::MaxWait) << "receive" << max / 1000;
            else
                se->Set(MsgRpc::MaxWait) << "send" << max / 1000;
            return 0;
        }
        if (doRead && breakCallback && !breakCallback->IsAlive()) {
            lastRead = 0;
            re->Set(MsgRpc::Break);
            return 0;
        }
        if (Traced(5))
            zvdebug.printf("State status:      time: %ld\n"
                           "  sslPending=%d readable=%d writable=%d doRead=%d doWrite=%d\n"
                           "  write_waiton_write=%d write_waiton_read=%d read_waiton_write=%d "
                           "read_waiton_read=%d\n",
                           MsSince(start), sslPending, readable, writable, doRead, doWrite,
                           write_waiton_write, write_waiton_read, read_waiton_write,
                           read_waiton_read);

        bool readMade = false;
        // Untested for readiness yet, a pending write goes first: the read is tried after it.
        // A write that waits for room in the socket does not hold back a read: a peer that
        // sends as much at the same time waits for this side to read, and neither would move.
        bool writeFirst = firstPass && doWrite && !sslPending;
        if (!writeFirst && !write_waiton_read && doRead &&
            (sslPending || readable || (writable && read_waiton_write))) {
            readMade = true;
            read_waiton_write = doWrite;
            ERR_clear_error();
            errno = 0;
            int n = SSL_read(ssl, io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr));
            int sysErr = errno;
            if (n >= 0)
                SetQuickAck();
            int kind = SSL_get_error(ssl, n);
            StrBuf libText;
            unsigned long libCode = netssl::PeekError(libText);
            switch (kind) {
            case SSL_ERROR_NONE:
                lastRead = 1;
                if (n > 0) {
                    if (Traced(4))
                        zvdebug.printf("%s NetSslTransport::SendOrReceive recv %d bytes\n", Dir(),
                                       n);
                    io.recvPtr += n;
                    return 1;
                }
                read_waiton_read = read_waiton_write = 0;
                break;
            case SSL_ERROR_WANT_READ:
                read_waiton_read = 1;
                read_waiton_write = 0;
                continue;
            case SSL_ERROR_WANT_WRITE:
                read_waiton_write = 1;
                read_waiton_read = 0;
                continue;
            case SSL_ERROR_SYSCALL:
                if (IsRetryError(sysErr)) {
                    read_waiton_read = read_waiton_write = 0;
                    break;
                }
                if (libCode) {
                    re->Net("read", libText.Text());
                    re->Set(MsgRpc::SslRecv);
                    return 0;
                }
                if (n == 0) {
                    re->Net("read", "SSL_read encountered an EOF.");
                } else if (n < 0) {
                    errno = sysErr;
                    StrBuf text;
                    Error::StrError(text, sysErr);
                    re->Net("read", text.Text());
                } else {
                    lastRead = 1;
                    io.recvPtr += n;
                    SetQuickAck();
                }
                return 1;
            case SSL_ERROR_ZERO_RETURN:
                if (Traced(1))
                    zvdebug.printf("%s SSL_read returned SSL_ERROR_ZERO_RETURN\n", Dir());
                return 0;
            default:
                if (kind == SSL_ERROR_SSL)
                    re->Set(MsgRpc::SslProtocolError) << port << libText;
                if (n != 0 || read_waiton_write) {
                    if (Traced(1))
                        zvdebug.printf("%s SSL_read returned unknown error: %d\n", Dir(), kind);
                    re->Net("read", "socket");
                    re->Set(MsgRpc::SslRecv);
                } else if (Traced(2)) {
                    zvdebug.printf("%s SSL_read attempted on closed connection.\n", Dir());
                }
                return 0;
            }
        }
        // A read that waits for the socket to turn readable must not hold back a write the
        // peer may be waiting for (a TLS 1.3 session ticket leaves exactly that state); only a
        // read that needs the socket writable goes first.
        if (!readMade && read_waiton_write)
            continue;

        if (!(doWrite && (writable || (readable && write_waiton_read))))
            continue;
        ERR_clear_error();
        errno = 0;
        int n = staged;
        if (!n) {
            n = SSL_write(ssl, io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr));
            // Each call takes one record: the rest of the pending output follows into the
            // buffer. A later call that fails leaves its record to the next pass, which offers
            // the same bytes again.
            int more;
            while (outBuf && n > 0 && io.sendPtr + n < io.sendEnd &&
                   (more = SSL_write(ssl, io.sendPtr + n,
                                     static_cast<int>(io.sendEnd - io.sendPtr) - n)) > 0)
                n += more;
        }
        if (outBuf && n > 0) {
            ERR_clear_error();
            errno = 0;
            int flushed = BIO_flush(outBuf);
            if (flushed <= 0 && BIO_should_retry(outBuf)) {
                staged = n;
                write_waiton_write = 1;
                write_waiton_read = 0;
                continue;
            }
            staged = 0;
            if (flushed <= 0) {
                StrBuf text;
                Error::StrError(text, errno);
                se->Net("write", text.Text());
                se->Set(MsgRpc::SslSend);
                return 0;
            }
        }
        int sysErr = errno;
        int kind = SSL_get_error(ssl, n);
        StrBuf libText;
        unsigned long libCode = netssl::PeekError(libText);
        switch (kind) {
        case SSL_ERROR_NONE:
            lastRead = 0;
            write_waiton_read = write_waiton_write = 0;
            if (n > 0) {
                if (Traced(4))
                    zvdebug.printf("%s NetSslTransport send %d bytes\n\n", Dir(), n);
                io.sendPtr += n;
                return 1;
            }
            continue;
        case SSL_ERROR_WANT_READ:
            write_waiton_read = 1;
            write_waiton_write = 0;
            continue;
        case SSL_ERROR_WANT_WRITE:
            write_waiton_write = 1;
            write_waiton_read = 0;
            continue;
        case SSL_ERROR_SYSCALL:
            write_waiton_read = write_waiton_write = 0;
            if (IsRetryError(sysErr))
                continue;
            if (libCode) {
                se->Net("write", libText.Text());
                se->Set(MsgRpc::SslSend);
                return 0;
            }
            if (n == 0) {
                se->Net("write", "SSL_write encountered an EOF.");
            } else if (n < 0) {
                StrBuf text;
                Error::StrError(text, sysErr);
                se->Net("write", text.Text());
            } else {
                io.sendPtr += n;
            }
            return 1;
        case SSL_ERROR_ZERO_RETURN:
            if (Traced(1))
                zvdebug.printf("%s SSL_write returned SSL_ERROR_ZERO_RETURN\n", Dir());
            return 0;
        default:
            if (kind == SSL_ERROR_SSL)
                se->Set(MsgRpc::SslProtocolError) << port << libText;
            if (n != 0) {
                if (Traced(1))
                    zvdebug.printf("%s SSL_write returned unknown error: %d\n", Dir(), kind);
                se->Net("write", "socket");
                se->Set(MsgRpc::SslSend);
            } else if (Traced(3)) {
                zvdebug.printf("%s SSL_write attempted on closed connection.\n", Dir());
            }
            return 0;
        }
    }
}

void NetSslTransport::Close()
{
    if (t < 0)
        return;
    if (Traced(1)) {
        StrBuf mine(*GetAddress(2)), peer(*GetPeerAddress(2));
        zvdebug.printf("%s NetSslTransport %s closing %s\n", Dir(), mine.Text(), peer.Text());
    }
    if (ssl) {
        if (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN)
            SSL_shutdown(ssl);
        else
            SSL_clear(ssl);
        SSL_free(ssl); // the BIOs go with it; they leave the descriptor open
        ssl = nullptr;
        bio = outBuf = nullptr;
        staged = 0;
    }
    ERR_clear_error();
    if (Traced(4))
        zvdebug.printf("%s NetSslTransport lastRead=%d\n", Dir(), lastRead);
    if (lastRead) {
        int readable = 1, writable = 0;
        if (selector->Select(readable, writable, zvtunable.Value(ZVT_NET_MAXCLOSEWAIT)) > 0 &&
            readable) {
            char c;
            if (::read(t, &c, 1) < 0 && Traced(1)) {
                StrBuf text;
                Error::StrError(text);
                zvdebug.printf("%s NetSslTransport::Close: read of FIN packet failed (ignored): "
                               "%s\n",
                               Dir(), text.Text());
            }
        }
        SetQuickAck();
        lastRead = 0;
    }
    NetTcpTransport::Close();
}

void NetSslTransport::ClientMismatch(Error *e)
{
    int kind = CheckForHandshake(t);
    if (kind == 0) {
        if (Traced(1)) {
            StrBuf peer(*GetPeerAddress(2));
            zvdebug.printf("%s Handshake peek from %s timed out.\n\n", Dir(), peer.Text());
        }
        return;
    }
    if (kind == 2) {
        if (Traced(1))
            zvdebug.printf("%s Handshake peek appears not to be for SSL.\n", Dir());
        e->Set(MsgRpc::SslCleartext);
        cleartext = true;
    }
}
