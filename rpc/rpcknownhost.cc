// Rpc::CheckKnownHost: the server's key fingerprint against the trust file under its numeric
// address and its port text, promoting an accepted replacement, else its certificate chain and
// subject when ssl.client.cert.validate asks. Leans on Ticket and NetSslCredentials.
#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "rpc/rpc.h"
#include "support/strref.h"
#include "support/ticket.h"
#include "support/zvdebug.h"

namespace {

const StrRef TrustedUser("**++**");
const StrRef ReplacementUser("++++++");

// A fresh Ticket per look-up: the file may change between them.
bool Lookup(const StrPtr &path, const StrPtr &key, const StrRef &user, StrBuf &value)
{
    Ticket t(&path);
    char *v = t.GetTicket(key, user);
    if (!v)
        return false;
    value.Set(v);
    return true;
}

} // namespace

void Rpc::CheckKnownHost(Error *e, const StrRef &trustFile)
{
    if (!transport)
        return;
    // A TLS connection is checked even before its first exchange: the handshake that brings the
    // server's key runs now, and a TLS peer without a key is never taken as a plain one.
    StrBuf encryption, fingerprint;
    GetEncryptionType(encryption);
    if (encryption.Length()) {
        DoHandshake(e);
        if (e->Test())
            return;
    }
    GetPeerFingerprint(fingerprint);
    if (!fingerprint.Length()) {
        if (encryption.Length())
            e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    NetSslCredentials *cert = GetPeerCredentials();
    int validate = zvtunable.Value(ZVT_SSL_CLIENT_CERT_VALIDATE);
    StrBuf path(trustFile);

    StrBuf keyA;
    StrPtr *a = GetPeerAddress(2);
    keyA.Set(a && a->Length() ? a->Text() : "unknown");
    StrBuf keyB;
    StrPtr *b = GetPeerAddress(6);
    if (b)
        keyB.Set(*b);
    if (zvdebug.Level(DT_RPC) >= 1)
        zvdebug.printf("%sChecking host %s pubkey %s\n", Prefix(), keyA.Text(), fingerprint.Text());

    for (const StrBuf *key : {&keyA, &keyB}) {
        if (!key->Length())
            continue;
        StrBuf trusted, replacement;
        bool haveTrusted = Lookup(path, *key, TrustedUser, trusted);
        if (haveTrusted && trusted == fingerprint)
            return;
        if (Lookup(path, *key, ReplacementUser, replacement) && replacement == fingerprint) {
            Ticket write(&path);
            write.UpdateTicket(*key, TrustedUser, fingerprint, 0, e);
            if (!e->Test()) {
                Ticket remove(&path);
                remove.UpdateTicket(*key, ReplacementUser, fingerprint, 1, e);
            }
            return;
        }
        if (haveTrusted) {
            e->Set(MsgRpc::HostKeyMismatch) << *key << fingerprint;
            return;
        }
    }

    if (cert && validate != 0 && !cert->IsSelfSigned()) {
        StrBuf numeric, host;
        if (StrPtr *n = GetPeerAddress(0))
            numeric.Set(*n);
        if (StrPtr *h = GetPeerAddress(4))
            host.Set(*h);
        if (zvdebug.Level(DT_RPC) >= 1)
            zvdebug.printf("%sChecking host %s/%s cert chain\n", Prefix(), numeric.Text(),
                           host.Text());
        // With 2 the chain's own faults are not reported, but a chain that does not lead to a
        // trusted authority never vouches for the key: anyone can name the host in one.
        Error strict;
        cert->ValidateChain(false, &strict);
        cert->ValidateChain(validate == 2, e);
        if (e->GetSeverity() == E_FATAL)
            return;
        cert->ValidateSubject(&host, &numeric, e);
        if (e->Test() || strict.Test())
            e->Set(MsgRpc::HostKeyUnknown) << keyA << fingerprint;
        return;
    }
    e->Set(MsgRpc::HostKeyUnknown) << keyA << fingerprint;
}
