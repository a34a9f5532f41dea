// Certificates for the TLS tests built with OpenSSL's X.509 calls, so a test can ask for what
// no command line makes easily (a NUL inside a name, a validity that starts tomorrow).
#include "net/ssl_helper.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "common/hermetic.h"
#include "net/netsslendpoint.h"
#include "net/netssltransport.h"
#include "support/error.h"

namespace ssltest {

namespace {

// Makes keys and X.509 certificates in memory, writes them out as PEM files and opens TLS
// listeners that use them. MakeCert fills in and signs a certificate, WriteCredentials puts it
// with its key and chain into a directory, and Listen points an endpoint at such a directory. An
// issuer must be made before the certificates it signs. ServerCert and ServerDir are built on
// first use and then shared by later callers in the process, as is the serial number counter.
std::string BioText(BIO *bio)
{
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // Copied before BIO_free, because data points into memory that the BIO owns.
    std::string out(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(bio);
    return out;
}

void AddExt(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Adds a copy at the end of the list (-1), so ext is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

int serial = 1;

} // namespace

Cert::~Cert()
{
    // Both calls accept null, which is what a moved-from Cert holds.
    X509_free(cert);
    EVP_PKEY_free(key);
}

std::string Cert::CertPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return BioText(bio);
}

std::string Cert::KeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(bio);
}

Cert MakeCert(const CertSpec &spec, const Cert *issuer)
{
    Cert c;
    c.key = spec.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    c.cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(c.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), serial++);
    // Seconds from now: the default of -1 day gives -86400, so the certificate is already valid,
    // while a positive fromDays starts it in the future.
    X509_gmtime_adj(X509_getm_notBefore(c.cert), spec.fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), spec.toDays * 86400);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME *name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("ZV tests"), -1, -1, 0);
    // The length is passed so that a NUL inside the name is kept; the -1 used for "O" would stop
    // at it.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(spec.cn.data()),
                               static_cast<int>(spec.cn.size()), -1, 0);
    X509_set_issuer_name(c.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509 *signer = issuer ? issuer->cert : c.cert;
    if (spec.ca) {
        AddExt(c.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(c.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!spec.sans.empty()) {
        GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
        for (const std::string &s : spec.sans) {
            GENERAL_NAME *g = GENERAL_NAME_new();
            if (s.rfind("IP:", 0) == 0) {
                ASN1_OCTET_STRING *ip = a2i_IPADDRESS(s.c_str() + 3);
                GENERAL_NAME_set0_value(g, GEN_IPADD, ip);
            } else {
                // Skips 7 characters for "RAWDNS:" or 4 for "DNS:". The explicit length again
                // keeps NUL bytes.
                size_t skip = s.rfind("RAWDNS:", 0) == 0 ? 7 : 4;
                ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
                ASN1_STRING_set(dns, s.data() + skip, static_cast<int>(s.size() - skip));
                GENERAL_NAME_set0_value(g, GEN_DNS, dns);
            }
            // Ownership moves inward, from value to g and from g to names, so the one
            // GENERAL_NAMES_free below releases them together.
            sk_GENERAL_NAME_push(names, g);
        }
        X509_add1_ext_i2d(c.cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    // Signing comes last because the signature covers everything set above.
    X509_sign(c.cert, issuer ? issuer->key : c.key, EVP_sha256());
    return c;
}

std::string WriteTemp(const std::string &name, const std::string &data)
{
    std::string path = zvtest::MakeTempDir("ssl") + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

std::string WriteCredentials(const Cert &leaf, const std::vector<const Cert *> &chain)
{
    std::string dir = zvtest::MakeTempDir("ssldir");
    chmod(dir.c_str(), 0700);
    // The leaf goes first and its issuers follow, the order in which TLS certificate files are
    // read.
    std::string certs = leaf.CertPem();
    for (const Cert *c : chain)
        certs += c->CertPem();
    std::ofstream(dir + "/privatekey.txt") << leaf.KeyPem();
    std::ofstream(dir + "/certificate.txt") << certs;
    // Set explicitly, since the umask would otherwise decide and a key readable by others is
    // refused when read.
    chmod((dir + "/privatekey.txt").c_str(), 0600);
    chmod((dir + "/certificate.txt").c_str(), 0600);
    return dir;
}

const Cert &ServerCert()
{
    static Cert c = MakeCert({"localhost", {"IP:127.0.0.1", "DNS:localhost"}});
    return c;
}

const std::string &ServerDir()
{
    static std::string dir = WriteCredentials(ServerCert());
    return dir;
}

Listener Listen(const std::string &dir)
{
    Listener l;
    Error e;
    // Each listener builds the server context afresh from its own credentials and tunables.
    NetSslTransport::NotifyRestarting();
    l.ep = std::make_unique<NetSslEndPoint>(&e);
    l.ep->SetPortParser(NetPortParser("ssl:127.0.0.1:0"));
    l.ep->SetSslDir(StrRef(dir.c_str()));
    l.ep->Listen(&e);
    // On failure ep stays set and port empty, so a caller can still question the endpoint.
    if (e.Test()) {
        StrBuf text;
        e.Fmt(text);
        l.why = text.Text();
        return l;
    }
    StrBuf addr;
    l.ep->GetListenAddress(2, addr);
    std::string a = addr.Text();
    l.port = "ssl:127.0.0.1:" + a.substr(a.rfind(':') + 1);
    return l;
}

std::string Run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose, so the command can finish writing.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace ssltest
