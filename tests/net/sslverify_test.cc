// TLS certificate validation: per-depth results against a store, the chain decision with and
// without chain-class codes, the subject match table, and the own chain's signing order.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "net/ssl_helper.h"
#include "support/error.h"

using namespace ssltest;

namespace {

// One small certificate authority shared by the tests. The members are initialised in the order
// they stand, and each certificate takes the address of its signer, so a signer has to be declared
// above whatever it signs: root, then the intermediates, then the leaves.
struct Pki
{
    Cert root = MakeCert({"Test Root", {}, -10, 300, true, false});
    Cert inter = MakeCert({"Test Intermediate", {}, -10, 300, true, false}, &root);
    // Both bounds of its validity lie in the past, while its signer and the leaf below it are in
    // date. The only fault of that chain therefore sits at depth 1.
    Cert oldInter = MakeCert({"Old Intermediate", {}, -10, -1, true, false}, &root);
    Cert leaf = MakeCert({"leaf.example.com", {}, -1, 30, false, false}, &inter);
    // Same name and dates as leaf; only the signer differs, so a different verdict can come only
    // from the chain.
    Cert oldLeaf = MakeCert({"leaf.example.com", {}, -1, 30, false, false}, &oldInter);
    Cert self = MakeCert({"self.example.com", {}, -1, 30, false, false});
};

const Pki &P()
{
    // Built on first use and kept until the process ends, so the references and pointers that the
    // case tables take into it stay valid.
    static Pki p;
    return p;
}

// Verifies cert with the given untrusted chain against a store holding the anchors.
void Verify(NetSslCredentials &creds, const Cert &cert, std::vector<const Cert *> chain,
            std::vector<const Cert *> anchors, Error *e)
{
    X509_STORE *store = X509_STORE_new();
    // The store takes its own reference to each anchor, so freeing the store later leaves the
    // caller's certificates alone.
    for (const Cert *a : anchors)
        X509_STORE_add_cert(store, a->cert);
    // The stack only borrows its certificates: sk_X509_push adds no reference and sk_X509_free
    // releases the stack but not its elements. Both stack and store are gone once Verify returns,
    // yet callers go on to query creds.
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (const Cert *c : chain)
        sk_X509_push(untrusted, c->cert);
    creds.SetCertificate(cert.cert, untrusted, store, e);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
}

} // namespace

// Runs each chain through Verify, then asks ValidateChain for a verdict in both modes.
// SetCertificate must succeed even for the bad chains: it records results by depth, and only
// ValidateChain turns them into errors.
TEST(SslVerify, ResultsByDepthAndTheChainDecision)
{
    struct Case
    {
        const char *what;
        const Cert &cert;
        std::vector<const Cert *> chain;
        std::vector<const Cert *> anchors;
        // The OpenSSL verify result at depth 0: 18 is a self-signed leaf, 20 an issuer that can't
        // be found locally, 0 success. The expired row expects -1 here because its fault is at
        // depth 1, which is checked after the loop.
        int depth0;
        // Wider than its name: the row with the unknown issuer expects true as well, though that
        // leaf was signed by an intermediate.
        bool selfSigned;
        // A null in this field or the next means that ValidateChain must report nothing.
        const ErrorId *strict;  // ValidateChain(false)
        const ErrorId *lenient; // ValidateChain(true)
    } cases[] = {
        {"self-signed", P().self, {}, {}, 18, true, &MsgRpc::SslCertBadChain, nullptr},
        {"issuer unknown", P().leaf, {}, {}, 20, true, &MsgRpc::SslCertBadChain, nullptr},
        {"chain to a trusted root",
         P().leaf,
         {&P().inter},
         {&P().root},
         0,
         false,
         nullptr,
         nullptr},
        {"expired intermediate",
         P().oldLeaf,
         {&P().oldInter},
         {&P().root},
         -1,
         false,
         &MsgRpc::SslCertBad,
         &MsgRpc::SslCertBad},
    };
    for (const Case &c : cases) {
        NetSslCredentials creds(true);
        Error e;
        Verify(creds, c.cert, c.chain, c.anchors, &e);
        ASSERT_FALSE(e.Test()) << c.what;
        EXPECT_EQ(creds.GetCertValid(0), c.depth0) << c.what;
        EXPECT_EQ(creds.IsSelfSigned() != 0, c.selfSigned) << c.what;
        EXPECT_EQ(creds.GetFingerprint()->Length(), 59) << c.what;
        // Separate errors, so that a failure in the strict call can't show up in the lenient one.
        Error strict, lenient;
        creds.ValidateChain(false, &strict);
        creds.ValidateChain(true, &lenient);
        EXPECT_TRUE(c.strict ? strict.CheckIds(*c.strict) != 0 : !strict.Test()) << c.what;
        EXPECT_TRUE(c.lenient ? lenient.CheckIds(*c.lenient) != 0 : !lenient.Test()) << c.what;
    }
    // The expired chain once more, now looking at depth 1. Index 0 of GetChain is the certificate
    // just above the peer's own, so depth 1 pairs with chain index 0; X509_cmp returns 0 for equal
    // certificates.
    NetSslCredentials creds(true);
    Error e;
    Verify(creds, P().oldLeaf, {&P().oldInter}, {&P().root}, &e);
    EXPECT_EQ(creds.GetCertValid(1), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(X509_cmp(creds.GetChain(0), P().oldInter.cert), 0);
}

// Validity starts in the future here. Unlike an expired intermediate, a peer certificate outside
// its dates fails in SetCertificate itself, and afterwards there is no certificate and an empty,
// non-null fingerprint.
TEST(SslVerify, APeerCertificateOutsideItsDatesIsDropped)
{
    Cert later = MakeCert({"later", {}, 1, 30, false, false});
    NetSslCredentials creds(true);
    Error e;
    Verify(creds, later, {}, {}, &e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslCertBadDates));
    EXPECT_EQ(creds.GetCertificate(), nullptr);
    EXPECT_EQ(creds.GetFingerprint()->Length(), 0);
}

// The rows pin down these rules: names compare without regard to case, a common name may match the
// address, and a wildcard there stands for exactly one label. A wildcard in a DNS alternative name
// doesn't match.
TEST(SslVerify, SubjectMatches)
{
    struct Case
    {
        const char *cn;
        std::vector<std::string> sans;
        const char *host;
        const char *address;
        const ErrorId *id; // null: match
    } cases[] = {
        {"Server.Example.COM", {}, "server.example.com", nullptr, nullptr},
        {"10.1.2.3", {}, "name.example", "10.1.2.3", nullptr},
        {"*.example.com", {}, "a.example.com", nullptr, nullptr},
        {"*.example.com", {}, "a.b.example.com", nullptr, &MsgRpc::SslCertBadSubject},
        {"*.example.com", {}, "example.com", nullptr, &MsgRpc::SslCertBadSubject},
        {"other", {"DNS:x.example", "DNS:Alias.Example"}, "alias.example", nullptr, nullptr},
        {"other", {"DNS:*.example"}, "a.example", nullptr, &MsgRpc::SslCertBadSubject},
        {"other", {"IP:192.0.2.7"}, "h", "192.0.2.7", nullptr},
        {"other", {"IP:2001:db8::1"}, nullptr, "2001:db8::1", nullptr},
        {"other", {"IP:192.0.2.7"}, "h", "192.0.2.8", &MsgRpc::SslCertBadSubject},
        {"other",
         {std::string("RAWDNS:good.example\0.evil", 25)},
         "good.example",
         nullptr,
         &MsgRpc::SslCertMalformed},
        {"good.example\\0.evil", // the name is nulCn below
         {},
         "good.example",
         nullptr,
         &MsgRpc::SslCertBadSubject},
    };
    // The explicit length keeps the embedded NUL: 12 characters, the NUL and 5 more make 18. A
    // plain C string would stop at "good.example" and match the host.
    std::string nulCn("good.example\0.evil", 18);
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        const Case &c = cases[i];
        // The last row is picked by position, since its const char * can't carry a NUL. New rows
        // belong above it.
        std::string cn = i + 1 == sizeof cases / sizeof *cases ? nulCn : std::string(c.cn);
        Cert cert = MakeCert({cn, c.sans, -1, 30, false, false});
        NetSslCredentials creds(true);
        Error e;
        creds.SetCertificate(cert.cert, nullptr, nullptr, &e);
        ASSERT_FALSE(e.Test());
        StrBuf host(c.host ? c.host : ""), address(c.address ? c.address : "");
        // An absent host or address goes in as a null pointer, not as an empty string.
        creds.ValidateSubject(c.host ? &host : nullptr, c.address ? &address : nullptr, &e);
        if (c.id)
            EXPECT_TRUE(e.CheckIds(*c.id)) << i << " " << c.cn;
        else
            EXPECT_FALSE(e.Test()) << i << " " << c.cn;
    }
}

// Each certificate is signed by the one before it, so the right order after the leaf is mid2,
// mid1, root. Swapping the two middle ones is wrong; an empty chain is not.
TEST(SslVerify, OwnChainOrder)
{
    Cert root = MakeCert({"Order Root", {}, -10, 300, true, false});
    Cert mid1 = MakeCert({"Order Mid 1", {}, -10, 300, true, false}, &root);
    Cert mid2 = MakeCert({"Order Mid 2", {}, -10, 300, true, false}, &mid1);
    Cert leaf = MakeCert({"order.example", {}, -1, 30, false, false}, &mid2);
    struct Case
    {
        std::vector<const Cert *> chain;
        bool wrong;
    } cases[] = {{{&mid2, &mid1, &root}, false}, {{&mid1, &mid2, &root}, true}, {{}, false}};
    for (const Case &c : cases) {
        NetSslCredentials creds;
        StrBuf dir(WriteCredentials(leaf, c.chain).c_str());
        creds.SetSslDir(&dir);
        Error e;
        creds.ReadCredentials(&e);
        ASSERT_FALSE(e.Test());
        // Only the check's own output is captured, because the names of the misplaced certificates
        // are looked for in it.
        testing::internal::CaptureStdout();
        bool wrong = creds.CheckCertChainOrder(creds.GetCertificate(), false, &e);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(wrong, c.wrong);
        EXPECT_EQ(e.CheckIds(MsgRpc::SslCertBadChain) != 0, c.wrong);
        if (c.wrong) {
            EXPECT_NE(out.find("Order Mid 2"), std::string::npos) << out;
            EXPECT_NE(out.find("Order Mid 1"), std::string::npos) << out;
        }
    }
}
