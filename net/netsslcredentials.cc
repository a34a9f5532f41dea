// NetSslCredentials: reading, checking and generating the credentials directory and the
// fingerprint text. Leans on OpenSSL's PEM, X.509 and EVP calls, Enviro and POSIX file status.
#include "net/netsslcredentials.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "msgs/msgrpc.h"
#include "net/netssltrace.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/hostenv.h"
#include "sys/pathsys.h"

using netssl::StepOk;
using netssl::Traced;

namespace {

// Loads a key, a certificate and its chain from the credentials directory, or generates a
// self-signed pair and writes it there. ReadCredentials checks the directory and files first, then
// reads the key, the certificate and the chain, and computes the fingerprint last.
// GenerateCredentials runs ParseConfig, MakeSslCredentials and WriteCredentials in that order,
// then drops the pair from memory. Steps report through the Error they are given, and later steps
// run only while it is clear. The ownCert and ownKey flags decide whether releasing a pointer also
// frees the object.
const char KeyFileName[] = "privatekey.txt";
const char CertFileName[] = "certificate.txt";
const char ConfigFileName[] = "config.txt";

bool StatPath(const StrBuf &path, struct stat &st)
{
    // An empty path counts as missing; st is filled only when the result is true.
    return path.Length() && ::stat(path.Text(), &st) == 0;
}

// Exactly these permission bits (like FileSys::HasOnlyPerm).
bool HasOnlyPerm(const struct stat &st, mode_t a, mode_t b)
{
    // The mask keeps the setuid, setgid and sticky bits as well, so a directory with mode 01700
    // does not match 0700.
    mode_t bits = st.st_mode & 07777;
    return bits == a || bits == b;
}

void FopenFailed(const char *path, Error *e)
{
    e->Net("fopen", path);
}

void FreeChainEntry(x509_st *c, bool owned)
{
    if (c && owned)
        X509_free(c);
}

// The key types the server accepts in privatekey.txt.
bool KnownKeyType(EVP_PKEY *key)
{
    // RSA-PSS keys have an id of their own and fall to the default, so they are refused.
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
        return true;
    default:
        return false;
    }
}

void Wipe(StrBuf &buf)
{
    if (buf.Length())
        OPENSSL_cleanse(buf.Text(), buf.Length());
    buf.Clear();
}

// Erases the BIO's contents in place, so it has to run before BIO_free.
void WipeBio(BIO *bio)
{
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (data && n > 0)
        OPENSSL_cleanse(data, n);
}

} // namespace

NetSslCredentials::NetSslCredentials(bool testMode) : certC("US"), certST("CA")
{
    certL.Set("Springfield");
    certO.Set("ZV Test Services");
    if (testMode) {
        // Test mode uses fixed values and does not consult the environment or the host name.
        sslDir.Set("/tmp/4kssldir");
        certCN.Set("TestHost");
        return;
    }
    // A fresh Enviro: the settings as they are now (the server's view when one is named).
    Enviro enviro;
    // Without the setting sslDir stays empty, which StatPath rejects, so ValidateSslDir then
    // reports a bad directory.
    if (const char *dir = enviro.Get("ZVSSLDIR"))
        sslDir.Set(dir);
    HostEnv().GetHost(certCN);
}

NetSslCredentials::~NetSslCredentials()
{
    ReleaseCredentials(true, true);
}

x509_st *NetSslCredentials::GetChain(int i) const
{
    // An index outside the chain gives null. The returned certificate still belongs to this
    // object.
    return i >= 0 && i < static_cast<int>(chain.size()) ? chain[i] : nullptr;
}

void NetSslCredentials::ClearChain(bool release)
{
    if (!release)
        return;
    for (x509_st *c : chain)
        FreeChainEntry(c, ownCert);
    chain.clear();
}

void NetSslCredentials::ReleaseCredentials(bool cert, bool key)
{
    // The chain goes whichever arguments are given. It shares ownCert with the certificate, so it
    // must be freed before that flag is cleared below.
    for (x509_st *c : chain)
        FreeChainEntry(c, ownCert);
    chain.clear();
    if (cert) {
        if (certificate && ownCert)
            X509_free(certificate);
        certificate = nullptr;
    }
    if (key) {
        if (privateKey && ownKey)
            EVP_PKEY_free(privateKey);
        privateKey = nullptr;
    }
    // Both flags drop even when only one part was released, so this object will not free a part
    // that was kept. Callers that load new objects afterwards set the flags again.
    ownCert = false;
    ownKey = false;
}

void NetSslCredentials::HaveCredentials(Error *e)
{
    // The fingerprint is required too, so a key and certificate alone do not count as complete
    // credentials.
    if (!privateKey || !certificate || !fingerprint.Length())
        e->Set(MsgRpc::SslNoCredentials);
}

void NetSslCredentials::KeyFilePath(StrBuf &out) const
{
    auto p = PathSys::CreateUPtr();
    p->SetLocal(sslDir, StrRef(KeyFileName));
    out.Set(*p);
}

void NetSslCredentials::CertFilePath(StrBuf &out) const
{
    auto p = PathSys::CreateUPtr();
    p->SetLocal(sslDir, StrRef(CertFileName));
    out.Set(*p);
}

void NetSslCredentials::GetCredentialFilepaths(PathSys *keyFile, PathSys *certFile, Error *)
{
    keyFile->SetLocal(sslDir, StrRef(KeyFileName));
    certFile->SetLocal(sslDir, StrRef(CertFileName));
}

void NetSslCredentials::ValidateSslDir(Error *e)
{
    struct stat st;
    if (!StatPath(sslDir, st) || !S_ISDIR(st.st_mode)) {
        e->Set(MsgRpc::SslBadDir);
        return;
    }
    // Only the owner may have access: 0700 and 0500 pass, 0750 does not.
    if (!HasOnlyPerm(st, 0700, 0500)) {
        e->Set(MsgRpc::SslBadFsSecurity);
        return;
    }
    CompareDirUid(e);
}

void NetSslCredentials::CompareDirUid(Error *e)
{
    struct stat st;
    // The effective user id is compared, as that is the identity file access is checked against.
    if (!StatPath(sslDir, st) || st.st_uid != geteuid())
        e->Set(MsgRpc::SslCredsBadOwner);
}

void NetSslCredentials::CompareFileUids(Error *e)
{
    StrBuf key, cert;
    KeyFilePath(key);
    CertFilePath(cert);
    struct stat ks, cs;
    // A file that cannot be examined is reported as wrongly owned, the same as one with another
    // owner.
    if (!StatPath(key, ks) || !StatPath(cert, cs) || ks.st_uid != geteuid() ||
        cs.st_uid != geteuid()) {
        e->Set(MsgRpc::SslCredsBadOwner);
        return;
    }
    CompareDirUid(e);
}

void NetSslCredentials::ValidateCredentialFiles(Error *e)
{
    StrBuf key, cert;
    KeyFilePath(key);
    CertFilePath(cert);
    struct stat ks, cs;
    if (!StatPath(key, ks) || !StatPath(cert, cs)) {
        e->Set(MsgRpc::SslBadKeyFile);
        return;
    }
    // Ownership is settled before permissions, so a file failing both tests is reported for its
    // owner.
    CompareFileUids(e);
    if (e->Test())
        return;
    // The certificate is held to the same modes as the key, so 0644 is refused for either.
    if (!HasOnlyPerm(ks, 0600, 0400) || !HasOnlyPerm(cs, 0600, 0400))
        e->Set(MsgRpc::SslBadFsSecurity);
}

void NetSslCredentials::ValidateCertDateRange(x509_st *cert, Error *e)
{
    // X509_cmp_current_time gives a negative number for a past time, a positive one for a future
    // time and 0 for a time it cannot parse. The start must therefore be negative and the end
    // positive, and an unreadable date fails either test. A null certificate is reported as having
    // bad dates.
    if (!cert || X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 ||
        X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
        e->Set(MsgRpc::SslCertBadDates);
}

void NetSslCredentials::ReadCredentials(Error *e)
{
    ValidateSslDir(e);
    if (!e->Test())
        ValidateCredentialFiles(e);
    if (e->Test()) {
        if (Traced(1)) {
            StrBuf text;
            e->Fmt(text);
            zvdebug.printf("%s Failed: %s\n", "NetSslCredentials::ReadCredentials ValidateSslDir",
                           text.Text());
        }
        return;
    }
    // Nothing has been changed up to here, so a failed directory or file check leaves earlier
    // credentials in place.
    ReleaseCredentials(true, true);
    // The release just cleared both flags; they are set before reading so that whatever is loaded
    // gets freed later, also on failure.
    ownCert = ownKey = true;

    StrBuf keyPath, certPath;
    KeyFilePath(keyPath);
    CertFilePath(certPath);

    if (FILE *f = std::fopen(keyPath.Text(), "r")) {
        ERR_clear_error();
        // With no callback, OpenSSL takes the last argument as the passphrase instead of prompting
        // on the terminal.
        privateKey = PEM_read_PrivateKey(f, nullptr, nullptr, const_cast<char *>(""));
        std::fclose(f);
        if (!privateKey) {
            StrBuf text;
            netssl::PeekError(text);
            e->Net("NetSslCredentials::ReadCredentials PEM_read_PrivateKey", text.Text());
            e->Set(MsgRpc::SslBadKeyFile);
        } else if (!KnownKeyType(privateKey)) {
            e->Set(MsgRpc::SslKeyNotRSA);
        }
    } else {
        FopenFailed(keyPath.Text(), e);
        e->Set(MsgRpc::SslBadKeyFile);
    }

    if (!e->Test()) {
        if (FILE *f = std::fopen(certPath.Text(), "r")) {
            ERR_clear_error();
            // The first certificate in the file is the identity itself; those after it become the
            // chain, in file order.
            certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
            if (!certificate) {
                e->Set(MsgRpc::SslBadKeyFile);
            } else {
                ValidateCertDateRange(certificate, e);
                // Ends at the first read that gives no certificate, or as soon as one certificate
                // is outside its dates.
                while (!e->Test()) {
                    x509_st *next = PEM_read_X509(f, nullptr, nullptr, nullptr);
                    if (!next)
                        break;
                    // Stored before its dates are checked, so the cleanup at the end also frees a
                    // certificate that fails.
                    chain.push_back(next);
                    ValidateCertDateRange(next, e);
                }
            }
            ERR_clear_error(); // the end of the file leaves "no start line" queued
            std::fclose(f);
        } else {
            FopenFailed(certPath.Text(), e);
            e->Set(MsgRpc::SslBadKeyFile);
        }
    }
    if (!e->Test())
        GetFingerprintFromCert(e);
    if (e->Test()) {
        // Loading is all or nothing: after a failure no key, certificate, chain or fingerprint
        // remains, and HaveCredentials reports them as missing.
        ReleaseCredentials(true, true);
        ownCert = ownKey = true;
        fingerprint.Clear();
    }
}

void NetSslCredentials::ParseConfig(Error *e)
{
    StrBuf path;
    auto p = PathSys::CreateUPtr();
    p->SetLocal(sslDir, StrRef(ConfigFileName));
    path.Set(*p);
    FILE *f = std::fopen(path.Text(), "r");
    if (!f) {
        if (Traced(3))
            zvdebug.printf("NetSslCredentials::ParseConfig - config.txt file not found in "
                           "ZVSSLDIR.\n");
        // The file is optional; without it the defaults and any values set earlier stand.
        return;
    }
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    StrBuf exValue;
    long long ex = certEX;
    // Stops at the first refused value. Names and units are stored as they are met, so a repeated
    // name takes its last value, while EX waits in a local until the whole file is read.
    while (!e->Test() && (n = getline(&raw, &cap, f)) >= 0) {
        StrBuf line;
        line.Set(raw, static_cast<unsigned>(n));
        // Both characters are stripped so that files with CRLF line ends read the same.
        while (line.Length() && (line.End()[-1] == '\n' || line.End()[-1] == '\r'))
            line.SetLength(line.Length() - 1);
        line.NulTerminate();
        line.TruncateBlanks();
        // The line is split at the first '=', so "CN=a=b" gives the name CN and the value "a=b".
        // Lines without one are skipped silently.
        const char *eq = std::strchr(line.Text(), '=');
        if (!eq)
            continue;
        StrBuf name, value;
        name.Set(line.Text(), static_cast<unsigned>(eq - line.Text()));
        value.Set(eq + 1);
        name.TrimBlanks();
        value.TrimBlanks();
        // Catches comment lines that contain an '='; the others were dropped above.
        if (name.Text()[0] == '#')
            continue;
        if (name == "C")
            certC = value;
        else if (name == "ST")
            certST = value;
        else if (name == "L")
            certL = value;
        else if (name == "O")
            certO = value;
        else if (name == "CN")
            certCN = value;
        else if (name == "EX") {
            // Out of range saturates (to a value refused below), never wraps.
            ex = std::strtoll(value.Text(), nullptr, 10);
            // Kept as text for the message after the loop, where the lifetime is checked again
            // with its unit.
            exValue = value;
            // Text without leading digits parses as 0 and is refused here as well.
            if (ex < 1)
                e->Set(MsgRpc::SslCfgExpire) << value;
        } else if (name == "SV") {
            // Refused past the int range rather than cut by the cast.
            long long sv = std::strtoll(value.Text(), nullptr, 10);
            if (sv < INT_MIN || sv > INT_MAX)
                e->Set(MsgRpc::SslCfgStart) << value;
            else
                certSV = static_cast<int>(sv);
        } else if (name == "UNITS") {
            static const struct
            {
                const char *name;
                int seconds;
            } units[] = {{"secs", 1}, {"mins", 60}, {"hours", 3600}, {"days", 86400}};
            // Only these exact words are accepted: "hours" stores 3600, while "hour" is an error.
            bool found = false;
            for (const auto &u : units)
                if (value == u.name) {
                    certUNITS = u.seconds;
                    found = true;
                }
            if (!found)
                e->Set(MsgRpc::SslCfgUnits) << value;
        } else if (Traced(1))
            zvdebug.printf("Certificate configuration file option \"%s\" unknown.\n", name.Text());
    }
    std::free(raw);
    std::fclose(f);
    if (e->Test())
        return;
    long long seconds;
    // Checked after the loop because UNITS may come after EX. In days, 24855 gives 2147472000
    // seconds and passes, while 24856 gives 2147558400 and is refused. The overflow test catches a
    // saturated EX multiplied by a larger unit. As a unit is at least one second, passing also
    // means that ex fits the int below.
    if (__builtin_mul_overflow(ex, static_cast<long long>(certUNITS), &seconds) ||
        seconds > 2147483647LL) {
        e->Set(MsgRpc::SslCfgExpire) << exValue;
        return;
    }
    certEX = static_cast<int>(ex);
}

void NetSslCredentials::MakeSslCredentials(Error *e)
{
    // A complete pair already in memory is kept and not replaced.
    if (privateKey && certificate)
        return;
    const char *step = nullptr;
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    X509_NAME *name = nullptr;
    StrBuf failed;

    // The loop body runs once; a break leads to the shared cleanup below, with step naming the
    // call that failed.
    do {
        ERR_clear_error();
        EVP_PKEY_CTX *kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        step = "EVP_PKEY_keygen";
        bool ok = kctx && EVP_PKEY_keygen_init(kctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_keygen_bits(kctx, 4096) > 0 &&
                  EVP_PKEY_keygen(kctx, &key) > 0;
        // Freed before the result is tested so that both outcomes release it.
        EVP_PKEY_CTX_free(kctx);
        if (!ok)
            break;
        step = "X509_new";
        if (!(cert = X509_new()))
            break;
        step = "X509_set_version";
        // The version field counts from zero, so 2 means X.509 version 3.
        if (!X509_set_version(cert, 2))
            break;
        step = "ASN1_INTEGER_set";
        if (!ASN1_INTEGER_set(X509_get_serialNumber(cert), 1))
            break;
        step = "X509_gmtime_adj";
        // Both times are offsets from now, so EX is not counted from the start date. The defaults
        // give a start of now and an end 730 * 86400 = 63072000 seconds later; with SV at 10,
        // validity runs from day 10 to day 730.
        if (!X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(certSV) * 86400L) ||
            !X509_gmtime_adj(X509_getm_notAfter(cert),
                             static_cast<long>(certEX) * static_cast<long>(certUNITS)))
            break;
        step = "X509_set_pubkey";
        if (!X509_set_pubkey(cert, key))
            break;
        // Points into the certificate, so the entries added below change its subject directly, and
        // it is not freed separately.
        name = X509_get_subject_name(cert);
        const struct
        {
            const char *field;
            const StrBuf *value;
        } fields[] = {
            {"C", &certC}, {"ST", &certST}, {"L", &certL}, {"O", &certO}, {"CN", &certCN}};
        bool fieldsOk = true;
        for (const auto &f : fields) {
            if (!std::strcmp(f.field, "CN") && Traced(3))
                zvdebug.printf("Setting CN to Hostname: %s\n", f.value->Text());
            if (!X509_NAME_add_entry_by_txt(name, f.field, MBSTRING_ASC, f.value->UText(), -1, -1,
                                            0)) {
                failed.Clear();
                failed << "X509_NAME_add_entry_by_txt for \"" << f.field << "\": ";
                // step now points into failed, which is declared outside the loop so that the text
                // is still there for the messages below.
                step = failed.Text();
                fieldsOk = false;
                break;
            }
        }
        if (!fieldsOk)
            break;
        step = "X509_set_issuer_name";
        // Issuer and subject are the same, which makes the certificate self-signed.
        if (!X509_set_issuer_name(cert, name))
            break;
        step = "X509_sign";
        // Signing comes last because the signature covers the fields set above.
        if (!X509_sign(cert, key, EVP_sha256()))
            break;
        // Ownership passes to this object, and the return skips the cleanup that would free both.
        privateKey = key;
        certificate = cert;
        ownKey = ownCert = true;
        return;
    } while (false);

    if (Traced(1))
        zvdebug.printf("%s Failed.\n", step);
    e->Net(step, "failed");
    e->Set(MsgRpc::SslCertGen);
    // Either pointer may still be null, which both calls accept. The certificate holds its own
    // reference to the key, so freeing each once is right.
    EVP_PKEY_free(key);
    X509_free(cert);
}

void NetSslCredentials::WriteCredentials(Error *e)
{
    StrBuf keyPath, certPath;
    KeyFilePath(keyPath);
    CertFilePath(certPath);

    // Created private from the start: the key is never readable by others, even briefly.
    int fd = ::open(keyPath.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // If fdopen fails the descriptor is still open and must be closed by hand; once it
        // succeeds, fclose closes both.
        if (fd >= 0)
            ::close(fd);
        FopenFailed(keyPath.Text(), e);
        return;
    }
    // The null cipher writes the key unencrypted, so its protection rests on the file mode.
    bool ok = PEM_write_PrivateKey(f, privateKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok) {
        e->Net("NetSslCredentials::WriteCredentials PEM_write_PrivateKey", "failed");
        e->Set(MsgRpc::SslCertGen);
        return;
    }
    // O_EXCL makes this fail if the file has appeared since the caller looked, so an existing
    // certificate is not overwritten.
    fd = ::open(certPath.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        FopenFailed(certPath.Text(), e);
        e->Set(MsgRpc::SslCertGen);
        return;
    }
    ok = PEM_write_X509(f, certificate) == 1;
    std::fclose(f);
    ::chmod(certPath.Text(), 0600);
    if (!ok) {
        e->Net("NetSslCredentials::WriteCredentials PEM_write_X509", "failed");
        e->Set(MsgRpc::SslCertGen);
    }
}

void NetSslCredentials::GenerateCredentials(Error *e)
{
    ValidateSslDir(e);
    if (e->Test())
        return;
    StrBuf keyPath, certPath;
    KeyFilePath(keyPath);
    CertFilePath(certPath);
    struct stat st;
    // Either file alone is enough to refuse, so existing credentials are not replaced and a half
    // pair is not completed.
    if (StatPath(keyPath, st) || StatPath(certPath, st)) {
        e->Set(MsgRpc::SslDirHasCreds);
        return;
    }
    // Has to precede MakeSslCredentials, which takes the subject fields, lifetime and start from
    // it.
    ParseConfig(e);
    if (e->Test())
        return;
    MakeSslCredentials(e);
    if (!e->Test())
        WriteCredentials(e);
    // The new pair is not kept in memory, whether or not it was written; using it takes a
    // ReadCredentials call.
    ReleaseCredentials(true, true);
    ownCert = ownKey = true;
}

void NetSslCredentials::GetFingerprintFromCert(Error *e)
{
    if (!certificate) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    unsigned char *der = nullptr;
    // Only the encoded public key is hashed, so a renewed certificate with the same key keeps its
    // fingerprint. OpenSSL allocates der here, and every path below frees it.
    int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (Traced(3))
        zvdebug.printf("pubkey len is: %d\n", len);
    if (len <= 0 || len > 20480) {
        OPENSSL_free(der);
        e->Net("GetFingerprintFromCert cert zero or too big", "failed");
        e->Set(MsgRpc::SslGetPubKey);
        return;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    bool ok = EVP_Digest(der, len, md, &mdLen, EVP_sha1(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) {
        e->Net("GetFingerprintFromCert EVP_Digest", "failed");
        e->Set(MsgRpc::SslGetPubKey);
        return;
    }
    if (Traced(3))
        zvdebug.printf("digest len is: %u\n", mdLen);
    fingerprint.Clear();
    for (unsigned int i = 0; i < mdLen; ++i) {
        char pair[4];
        // A colon, two digits and the terminator fill the four bytes exactly. Bytes 0x0A and 0xFF
        // become "0A:FF", and the 20 bytes of a SHA-1 digest give 59 characters.
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", md[i]);
        fingerprint << pair;
    }
    if (Traced(3))
        zvdebug.printf("GetFingerprintFromCert Fingerprint is: %s\n", fingerprint.Text());
}

void NetSslCredentials::GetExpiration(StrBuf &out)
{
    // An empty result stands for no certificate as well as for a failed conversion, since there is
    // no Error to tell them apart.
    out.Clear();
    if (!certificate)
        return;
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return;
    if (ASN1_TIME_print(bio, X509_get0_notAfter(certificate)) == 1) {
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The BIO's data is not terminated, so the length is passed along with it.
        if (data && n > 0)
            out.Set(data, static_cast<unsigned>(n));
    }
    BIO_free(bio);
}

void NetSslCredentials::GetCertificatePem(StrBuf &out, Error *e)
{
    out.Clear();
    if (!certificate) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio) {
        e->Net("NetSslCredentials::GetCertificatePem BIO_new", "failed");
        return;
    }
    // Writes the certificate alone, without its chain.
    if (PEM_write_bio_X509(bio, certificate) != 1) {
        e->Net("NetSslCredentials::GetCertificatePem PEM_write_bio_X509", "failed");
    } else {
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (!data || n <= 0)
            e->Net("NetSslCredentials::GetCertificatePem BIO_get_mem_data", "no data");
        else
            out.Set(data, static_cast<unsigned>(n));
    }
    BIO_free(bio);
}

void NetSslCredentials::GetPrivateKeyPem(StrBuf &out, Error *e)
{
    out.Clear();
    if (!privateKey) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    // Secure memory is used if OpenSSL's secure heap has been set up; otherwise this is ordinary
    // memory.
    BIO *bio = BIO_new(BIO_s_secmem());
    if (!bio) {
        e->Net("NetSslCredentials::GetPrivateKeyPem BIO_new", "failed");
        return;
    }
    // The text is unencrypted, and clearing out after use is left to the caller.
    if (PEM_write_bio_PrivateKey(bio, privateKey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        e->Net("NetSslCredentials::GetPrivateKeyPem PEM_write_bio_PrivateKey", "failed");
    } else {
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        if (!data || n <= 0)
            e->Net("NetSslCredentials::GetPrivateKeyPem BIO_get_mem_data", "no data");
        else
            out.Set(data, static_cast<unsigned>(n));
    }
    // No key text is handed back together with an error, including one that was already in e on
    // entry.
    if (e->Test())
        Wipe(out);
    WipeBio(bio);
    BIO_free(bio);
}

void NetSslCredentials::GetModTimes(long long *keyTime, long long *certTime, Error *)
{
    StrBuf key, cert;
    KeyFilePath(key);
    CertFilePath(cert);
    struct stat st;
    if (keyTime)
        *keyTime = StatPath(key, st) ? static_cast<long long>(st.st_mtime) : 0;
    if (certTime)
        *certTime = StatPath(cert, st) ? static_cast<long long>(st.st_mtime) : 0;
}
