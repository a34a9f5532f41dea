// TLS credentials: generation into ZVSSLDIR with private modes and config.txt, the fingerprint
// against the openssl command line, the directory and file checks, and certificate dates.
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "common/hermetic.h"
#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "net/ssl_helper.h"
#include "rpc/rpcutility.h"
#include "support/error.h"

using namespace ssltest;

namespace {

// Takes TLS credentials through generation from a config.txt, reading back and comparison with the
// openssl tool, and through the refusals for bad settings, modes and dates. The directory reaches
// the code either through ZVSSLDIR, which DirScope sets while it lives, or through SetSslDir on
// one object. Mode gives a file's permission bits, or -1 when it can't be found, which also serves
// as proof that no key was written.
int Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The digest of the certificate's public key (DER), as the openssl command line computes it.
std::string OpensslFingerprint(const std::string &certFile)
{
    std::string out = Run("openssl x509 -in '" + certFile +
                          "' -noout -pubkey | openssl pkey -pubin -outform DER | "
                          "openssl dgst -sha1 -c");
    // The tool prints a label, "= " and then the digest. Without that mark the whole output is
    // returned, so a failed comparison shows what the tool said.
    size_t eq = out.find("= ");
    if (eq == std::string::npos)
        return out;
    out = out.substr(eq + 2);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return Upper(out);
}

struct DirScope
{
    explicit DirScope(const std::string &d) { setenv("ZVSSLDIR", d.c_str(), 1); }
    // Unsets the variable and doesn't restore an earlier value, so one scope must not be nested in
    // another.
    ~DirScope() { unsetenv("ZVSSLDIR"); }
};

} // namespace

TEST(SslCredentials, GenerateWritesPrivateFilesAndTheFingerprintMatchesOpenssl)
{
    std::string dir = zvtest::MakeTempDir("gen");
    chmod(dir.c_str(), 0700);
    // Only CN, O, UNITS and EX should take effect. The comment holds an equals sign on purpose,
    // the next line has none, and the trailing spaces and carriage returns must be trimmed from
    // the values.
    std::ofstream(dir + "/config.txt") << "# a comment=ignored\r\n"
                                       << "no equals sign here\n"
                                       << "CN = build.example.com   \n"
                                       << "O=Someone\n"
                                       << "UNITS=secs\r\n"
                                       << "EX=60\n";
    DirScope scope(dir);
    Error e;
    RpcUtility::Generate(RPC_GENERATE_CREDENTIALS, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_EQ(Mode(dir + "/privatekey.txt"), 0600);
    EXPECT_EQ(Mode(dir + "/certificate.txt"), 0600);

    NetSslCredentials creds;
    creds.ReadCredentials(&e);
    ASSERT_FALSE(e.Test());
    std::string fp = creds.GetFingerprint()->Text();
    // A SHA-1 digest has 20 bytes: 40 hex digits and 19 colons make 59 characters.
    EXPECT_EQ(fp.size(), 59u);
    EXPECT_EQ(fp, OpensslFingerprint(dir + "/certificate.txt"));

    X509 *cert = creds.GetCertificate();
    char cn[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "build.example.com");
    int days = 0, secs = 0;
    // The gap comes split into days and seconds, so both parts are joined before the comparison
    // with the 60 seconds that UNITS and EX ask for.
    ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    EXPECT_EQ(days * 86400 + secs, 60);
    EXPECT_EQ(X509_get_version(cert), 2);
    EXPECT_EQ(EVP_PKEY_get_bits(creds.GetPrivateKey()), 4096);

    // A second generation would overwrite them: refused, nothing written.
    Error again;
    RpcUtility::Generate(RPC_GENERATE_CREDENTIALS, &again);
    EXPECT_TRUE(again.CheckIds(MsgRpc::SslDirHasCreds));

    testing::internal::CaptureStdout();
    Error show;
    RpcUtility::Generate(RPC_SHOW_FINGERPRINT, &show);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fingerprint: " + fp + "\n");
}

TEST(SslCredentials, ConfigFileFaultsStopBeforeAnythingIsMade)
{
    struct Case
    {
        const char *config;
        const ErrorId &id;
        // The value the message must quote, or null where the text isn't checked. EX=24856 is the
        // first number of days past a signed 32-bit count of seconds: 24855 * 86400 = 2147472000
        // still fits under 2147483647, but 24856 * 86400 = 2147558400 doesn't.
        const char *arg;
    } cases[] = {
        {"EX=0\n", MsgRpc::SslCfgExpire, "0"},
        {"UNITS=weeks\n", MsgRpc::SslCfgUnits, nullptr},
        {"EX=24856\n", MsgRpc::SslCfgExpire, "24856"},
        // Past 64 bits, or a product that would wrap round to a short validity.
        {"EX=99999999999999999999\n", MsgRpc::SslCfgExpire, "99999999999999999999"},
        {"EX=-99999999999999999999\n", MsgRpc::SslCfgExpire, "-99999999999999999999"},
        {"EX=213503982334601\n", MsgRpc::SslCfgExpire, "213503982334601"},
        {"UNITS=secs\nEX=2147483648\n", MsgRpc::SslCfgExpire, "2147483648"},
        // A start past the int range, which a cast would cut to another day.
        {"SV=4294967296\n", MsgRpc::SslCfgStart, "4294967296"},
        {"SV=-2147483649\n", MsgRpc::SslCfgStart, "-2147483649"},
        {"SV=99999999999999999999\n", MsgRpc::SslCfgStart, "99999999999999999999"},
    };
    for (const Case &c : cases) {
        std::string dir = zvtest::MakeTempDir("cfg");
        chmod(dir.c_str(), 0700);
        std::ofstream(dir + "/config.txt") << c.config;
        NetSslCredentials creds;
        StrBuf d(dir.c_str());
        creds.SetSslDir(&d);
        Error e;
        creds.GenerateCredentials(&e);
        EXPECT_TRUE(e.CheckIds(c.id)) << c.config;
        if (c.arg) {
            StrBuf text;
            e.Fmt(text);
            // Searching with the quotes makes sure the whole value is named; a bare 0 could match
            // a digit of some other number.
            EXPECT_NE(std::string(text.Text()).find(std::string("\"") + c.arg + "\""),
                      std::string::npos)
                << text.Text();
        }
        // -1 means there is no key file: the fault was found before anything was written.
        EXPECT_EQ(Mode(dir + "/privatekey.txt"), -1);
    }
}

TEST(SslCredentials, DirectoryAndFileModes)
{
    // Owner-only modes are accepted even when read-only (0500 and 0400). A directory open to
    // others, or a key that the group alone can read (0640), is enough for a refusal.
    struct Case
    {
        int dirMode;
        int keyMode;
        const ErrorId *id; // null: reads
    } cases[] = {
        {0700, 0600, nullptr},
        {0500, 0400, nullptr},
        {0755, 0600, &MsgRpc::SslBadFsSecurity},
        {0700, 0644, &MsgRpc::SslBadFsSecurity},
        {0700, 0640, &MsgRpc::SslBadFsSecurity},
    };
    for (const Case &c : cases) {
        std::string dir = WriteCredentials(ServerCert());
        chmod((dir + "/privatekey.txt").c_str(), c.keyMode);
        chmod(dir.c_str(), c.dirMode);
        NetSslCredentials creds;
        StrBuf d(dir.c_str());
        creds.SetSslDir(&d);
        Error e;
        creds.ReadCredentials(&e);
        // Gives the owner write permission back, without which the files in a 0500 directory
        // couldn't be removed.
        chmod(dir.c_str(), 0700);
        if (c.id) {
            EXPECT_TRUE(e.CheckIds(*c.id)) << std::oct << c.dirMode << " " << c.keyMode;
            // A refusal must leave no certificate behind in the object.
            EXPECT_EQ(creds.GetCertificate(), nullptr);
        } else {
            EXPECT_FALSE(e.Test()) << std::oct << c.dirMode << " " << c.keyMode;
            Error have;
            creds.HaveCredentials(&have);
            EXPECT_FALSE(have.Test());
        }
    }

    NetSslCredentials none;
    StrBuf missing("/nonexistent/ssl/dir");
    none.SetSslDir(&missing);
    Error e;
    none.ReadCredentials(&e);
    EXPECT_TRUE(e.CheckIds(MsgRpc::SslBadDir));
}

TEST(SslCredentials, CertificatesOutsideTheirValidityAreRefused)
{
    // The values are cn, sans, fromDays and toDays, with ca as an optional fifth: this certificate
    // becomes valid in one day.
    Cert tomorrow = MakeCert({"later", {}, 1, 30});
    Cert root = MakeCert({"root", {}, -10, 30, true});
    // Ended a day ago, while the root that signed it and the leaf it signs are both in date. The
    // second directory therefore fails only if the chain is checked as well as the leaf.
    Cert expired = MakeCert({"old", {}, -10, -1, true}, &root);
    Cert leaf = MakeCert({"leaf", {}}, &expired);
    for (auto dir : {WriteCredentials(tomorrow), WriteCredentials(leaf, {&expired, &root})}) {
        NetSslCredentials creds;
        StrBuf d(dir.c_str());
        creds.SetSslDir(&d);
        Error e;
        creds.ReadCredentials(&e);
        EXPECT_TRUE(e.CheckIds(MsgRpc::SslCertBadDates));
        EXPECT_EQ(creds.GetCertificate(), nullptr);
        EXPECT_EQ(creds.GetChainCount(), 0);
    }
}

TEST(SslCredentials, PemTextsAndExpiration)
{
    NetSslCredentials creds;
    StrBuf d(ServerDir().c_str());
    creds.SetSslDir(&d);
    Error e;
    creds.ReadCredentials(&e);
    ASSERT_FALSE(e.Test());
    StrBuf pem, key, expires;
    creds.GetCertificatePem(pem, &e);
    creds.GetPrivateKeyPem(key, &e);
    // The text must match byte for byte after going through the file, while the key is only
    // searched for the words that its possible PEM labels share.
    EXPECT_EQ(std::string(pem.Text()), ServerCert().CertPem());
    EXPECT_NE(std::string(key.Text()).find("PRIVATE KEY"), std::string::npos);
    creds.GetExpiration(expires);
    EXPECT_NE(std::string(expires.Text()).find("GMT"), std::string::npos);

    // This object has nothing loaded. The key buffer still holds the text from the call above, so
    // the length check shows that a failure clears it.
    NetSslCredentials empty(true);
    Error none;
    empty.GetPrivateKeyPem(key, &none);
    EXPECT_TRUE(none.CheckIds(MsgRpc::SslNoCredentials));
    EXPECT_EQ(key.Length(), 0);
}
