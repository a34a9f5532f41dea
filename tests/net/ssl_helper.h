// Shared pieces of the TLS tests: certificates made in memory (subject, alternative names,
// validity, issuer), credentials directories written from them, and a TLS pair over loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

class NetSslEndPoint;
class NetTransport;

namespace ssltest {

struct Cert
{
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    Cert() = default;
    Cert(const Cert &) = delete;
    Cert &operator=(const Cert &) = delete;
    Cert(Cert &&o) noexcept : cert(o.cert), key(o.key) { o.cert = nullptr, o.key = nullptr; }
    ~Cert();
    std::string CertPem() const;
    std::string KeyPem() const;
};

struct CertSpec
{
    std::string cn = "localhost";
    // Alternative names: "DNS:name" or "IP:address"; "RAWDNS:" takes the bytes as they are.
    std::vector<std::string> sans;
    long fromDays = -1;
    long toDays = 30;
    bool ca = false;
    bool rsa = true; // RSA 2048, else EC P-256
};

// Signed by issuer, or self-signed without one.
Cert MakeCert(const CertSpec &spec, const Cert *issuer = nullptr);

// A private folder with privatekey.txt (key) and certificate.txt (the PEM texts joined), each
// 0600; returns its path.
std::string WriteCredentials(const Cert &leaf, const std::vector<const Cert *> &chain = {});

// The RSA certificate with CN localhost and IP 127.0.0.1 that the listeners use.
const Cert &ServerCert();
const std::string &ServerDir();

// A listening "ssl:" endpoint on 127.0.0.1 with the server credentials; "" port on failure.
struct Listener
{
    std::unique_ptr<NetSslEndPoint> ep;
    std::string port; // "ssl:127.0.0.1:N"
    std::string why;
};
Listener Listen(const std::string &dir = ServerDir());

// Runs a shell command; returns its standard output.
std::string Run(const std::string &cmd);
std::string WriteTemp(const std::string &name, const std::string &data);

} // namespace ssltest
