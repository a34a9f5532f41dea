// RpcUtility: the credentials utilities of a TLS server: generate a key and certificate, print
// the fingerprint, and notice when the credential files changed. Leans on NetSslCredentials.
#pragma once

class Error;
class RpcService;

enum RpcUtilityType
{
    RPC_GENERATE_CREDENTIALS = 1,
    RPC_SHOW_FINGERPRINT = 2
};

class RpcUtility
{
public:
    static void Generate(RpcUtilityType type, Error *e);
    static void GetModTimes(long long *keyTime, long long *certTime, Error *e);
    static bool CheckCertsChanged(Error *e);
    static void CheckCertsChanged(RpcService *service, Error *e);
};
