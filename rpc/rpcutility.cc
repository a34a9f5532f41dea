// RpcUtility: generation and fingerprint display through a fresh NetSslCredentials, and the
// process-wide memory of the credential files' modification times.
#include "rpc/rpcutility.h"

#include <cstdio>

#include "net/netendpoint.h"
#include "net/netsslcredentials.h"
#include "rpc/rpcservice.h"
#include "support/error.h"

namespace {

// Both times start at 0, so the first check that finds a positive modification time counts as a
// change and sets the baseline for later ones.
long long lastSSLKeyModTime = 0;
long long lastSSLCertModTime = 0;

} // namespace

void RpcUtility::Generate(RpcUtilityType type, Error *e)
{
    NetSslCredentials credentials;
    if (type == RPC_GENERATE_CREDENTIALS) {
        credentials.GenerateCredentials(e);
    } else if (type == RPC_SHOW_FINGERPRINT) {
        credentials.ReadCredentials(e);
        if (!e->Test()) {
            std::printf("Fingerprint: %s\n", credentials.GetFingerprint()->Text());
            std::fflush(stdout);
        }
    }
}

void RpcUtility::GetModTimes(long long *keyTime, long long *certTime, Error *e)
{
    NetSslCredentials credentials;
    credentials.GetModTimes(keyTime, certTime, e);
}

bool RpcUtility::CheckCertsChanged(Error *e)
{
    long long key = 0, cert = 0;
    GetModTimes(&key, &cert, e);
    // Only a newer time counts: with 100 remembered, 120 is a change, while 100, 90 or an unread 0
    // is not. One newer file is enough, and both times are then stored as read.
    if ((key > 0 && key > lastSSLKeyModTime) || (cert > 0 && cert > lastSSLCertModTime)) {
        lastSSLKeyModTime = key;
        lastSSLCertModTime = cert;
        return true;
    }
    return false;
}

void RpcUtility::CheckCertsChanged(RpcService *service, Error *e)
{
    NetEndPoint *ep = service ? service->GetEndpoint() : nullptr;
    // The order matters: the files are looked at, and the remembered times moved on, only for a
    // service whose endpoint is SSL.
    if (ep && ep->IsSSL() && CheckCertsChanged(e))
        ep->NotifyRestarting();
}
