// NetSslCredentials: the TLS identity of one side: key, certificate, its chain, the fingerprint
// text and the per-depth verification results. Leans on OpenSSL, IntArray and the ssl tunables.
#pragma once

#include <vector>

#include "net/intarray.h"
#include "support/strbuf.h"

// Holds one TLS identity together with the flags that say whether this object must free it. The
// identity comes from the directory in sslDir through ReadCredentials, while GenerateCredentials
// writes a new pair there for a later read. The certificate fields and the lifetime settings serve
// only that generation, and config.txt can override them. The getters lend out the stored
// pointers, which stay valid only until the object releases them.
class Error;
class PathSys;
struct evp_pkey_st;
struct x509_st;
struct stack_st_X509;
struct x509_store_st;

class NetSslCredentials
{
public:
    explicit NetSslCredentials(bool testMode = false);
    ~NetSslCredentials();

    // Not copyable, because two objects with the same pointers and ownership flags would free them
    // twice.
    NetSslCredentials(const NetSslCredentials &) = delete;
    NetSslCredentials &operator=(const NetSslCredentials &) = delete;

    void ReadCredentials(Error *e);
    void GenerateCredentials(Error *e);
    void HaveCredentials(Error *e);
    void ReleaseCredentials(bool cert = true, bool key = true);
    void ClearChain(bool release);

    x509_st *GetCertificate() const { return certificate; }
    x509_st *GetChain(int i) const;
    int GetChainCount() const { return static_cast<int>(chain.size()); }
    evp_pkey_st *GetPrivateKey() const { return privateKey; }
    const StrBuf *GetFingerprint() const { return &fingerprint; }

    // Covers the chain as well as the certificate, since the chain has no flag of its own.
    void SetOwnCert(bool own) { ownCert = own; }
    void SetOwnKey(bool own) { ownKey = own; }
    void SetCertC(StrBuf &v) { certC = v; }
    void SetCertST(StrBuf &v) { certST = v; }
    void SetCertL(StrBuf &v) { certL = v; }
    void SetCertO(StrBuf &v) { certO = v; }
    void SetCertCN(StrBuf &v) { certCN = v; }
    void SetSslDir(const StrPtr *dir) { sslDir = *dir; }
    const StrBuf &GetSslDir() const { return sslDir; }

    void GetCredentialFilepaths(PathSys *keyFile, PathSys *certFile, Error *e);
    void ValidateSslDir(Error *e);
    void ValidateCredentialFiles(Error *e);
    void CompareDirUid(Error *e);
    void CompareFileUids(Error *e);
    static void ValidateCertDateRange(x509_st *cert, Error *e);
    void GetFingerprintFromCert(Error *e);
    void GetExpiration(StrBuf &out);
    void GetCertificatePem(StrBuf &out, Error *e);
    void GetPrivateKeyPem(StrBuf &out, Error *e);
    void GetModTimes(long long *keyTime, long long *certTime, Error *e);

    // Validation of a peer's certificate (net/netsslverify.cc).
    void SetCertValid(int depth, int code, x509_st *cert);
    void SetCertificate(x509_st *cert, stack_st_X509 *peerChain, x509_store_st *store, Error *e);
    int IsSelfSigned();
    void ValidateChain(bool ignoreChainErrors, Error *e);
    void ValidateSubject(const StrPtr *host, const StrPtr *address, Error *e);
    bool CheckCertChainOrder(x509_st *own, bool flag, Error *e);
    // A depth at or beyond the array's capacity reads as -1 instead of going past the end.
    int GetCertValid(int depth) { return depth < certValid.Capacity() ? certValid[depth] : -1; }

private:
    void ParseConfig(Error *e);
    void MakeSslCredentials(Error *e);
    void WriteCredentials(Error *e);
    void KeyFilePath(StrBuf &out) const;
    void CertFilePath(StrBuf &out) const;

    evp_pkey_st *privateKey = nullptr;
    x509_st *certificate = nullptr;
    // The certificates that followed the first one in the file, in file order.
    std::vector<x509_st *> chain;
    IntArray certValid{5, -1};
    StrBuf fingerprint;
    StrBuf certC;
    StrBuf certCN;
    StrBuf certST;
    StrBuf certL;
    StrBuf certO;
    // The lifetime, counted in certUNITS: 730 units of 86400 seconds are 730 days.
    int certEX = 730;
    // Days from the moment of generation until the certificate becomes valid.
    int certSV = 0;
    // Seconds in one unit of certEX; it does not affect certSV.
    int certUNITS = 86400;
    // Both flags start true while the pointers are null, so destroying an unused object frees
    // nothing.
    bool ownKey = true;
    bool ownCert = true;
    StrBuf sslDir;
};
