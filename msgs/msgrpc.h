// MsgRpc: the message catalog of network, TLS and RPC failures.
// Static ErrorId records (msgs/errorid.h); codes and texts are in msgrpc.cc.
#pragma once

#include "msgs/errorid.h"

// Gives reporting code read-only names for failure records, which it hands to Error::Set before
// streaming in the values for the text. NetAddrInfo::GetInfo shows the path: it sets NameResolve,
// adds the resolver's message and returns false. The declarations carry no code or text and their
// order has no effect. A name declared here without a definition still compiles, and the build
// stops only at link time, once something uses it.
class MsgRpc
{
public:
    // The class is only a scope for static members, so no object of it can be made.
    MsgRpc() = delete;

    static const ErrorId BadZVPort;
    static const ErrorId NoHostnameForPort;
    // Takes one streamed value, the gai_strerror text. GetInfo passes it by position and gives no
    // parameter name, so the placeholders' order in the format is part of the contract with
    // callers.
    static const ErrorId NameResolve;
    static const ErrorId Closed;
    static const ErrorId NoPoss;
    static const ErrorId NotZV;
    static const ErrorId Operat;
    static const ErrorId Read;
    static const ErrorId Reconn;
    static const ErrorId TooBig;
    static const ErrorId UnReg;
    static const ErrorId Unconn;
    static const ErrorId Listen;
    static const ErrorId TcpAccept;
    static const ErrorId TcpConnect;
    static const ErrorId TcpListen;
    static const ErrorId TcpPortInvalid;
    static const ErrorId TcpRecv;
    static const ErrorId TcpSend;
    static const ErrorId TcpPeerSsl;
    static const ErrorId Break;
    static const ErrorId MaxWait;
    static const ErrorId UnixDomainOpen;
    static const ErrorId NoTransport;
    static const ErrorId SslAccept;
    static const ErrorId SslAcceptFailed;
    static const ErrorId SslAcceptTimeout;
    static const ErrorId SslConnectFailed;
    static const ErrorId SslConnectTimeout;
    static const ErrorId SslCloseEOF;
    static const ErrorId SslClientCaPathNotLoaded;
    static const ErrorId SslNoOsTrustAnchors;
    static const ErrorId SslCaExport;
    static const ErrorId SslRecv;
    static const ErrorId SslSend;
    static const ErrorId SslInvalid;
    static const ErrorId SslCtx;
    static const ErrorId SslInit;
    static const ErrorId SslCleartext;
    static const ErrorId SslLibMismatch;
    static const ErrorId SslProtocolError;
    static const ErrorId SslCertGen;
    static const ErrorId SslBadKeyFile;
    static const ErrorId SslGetPubKey;
    static const ErrorId SslBadDir;
    static const ErrorId SslBadFsSecurity;
    static const ErrorId SslDirHasCreds;
    static const ErrorId SslCredsBadOwner;
    static const ErrorId SslCertBadDates;
    static const ErrorId SslCertBad;
    static const ErrorId SslCertBadChain;
    static const ErrorId SslCertMalformed;
    static const ErrorId SslCertBadSubject;
    static const ErrorId SslNoCredentials;
    static const ErrorId SslFailGetExpire;
    static const ErrorId SslCfgExpire;
    static const ErrorId SslCfgUnits;
    static const ErrorId SslCfgStart;
    static const ErrorId SslKeyNotRSA;
    static const ErrorId HostKeyUnknown;
    static const ErrorId HostKeyMismatch;
    static const ErrorId RateLimit;
};
