// Tests of Digester, its factory and the OpenSSL and BLAKE3 rows of the digest table: every
// algorithm number against Python's hashlib over random inputs fed in odd-sized pieces.
#include "support/digester.h"

#include "support/digest_helper.h"
#include "support/digesttable.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>

using namespace digesttest;

namespace {

// hashlib's digests of a file, by table name: "name hex" lines.
std::map<std::string, std::string> HashlibDigests(const std::string &path)
{
    std::string names;
    // The algorithm numbers from DIGEST_MD5 to DIGEST_SHA3_512 must be consecutive and index
    // mdtable. Each table name must also be one hashlib.new accepts: a single unknown name raises,
    // Python exits with an error, Capture returns nothing and the map stays empty.
    for (int alg = DIGEST_MD5; alg <= DIGEST_SHA3_512; alg++)
        names += std::string(names.empty() ? "" : ",") + "'" + mdtable[alg].name + "'";
    std::string script = "import hashlib,sys\n"
                         "d=open(sys.argv[1],'rb').read()\n"
                         "for n in [" +
                         names + "]: print(n, hashlib.new(n, d).hexdigest())\n";
    // The script sits between double quotes for the shell, which is why its own strings use single
    // quotes.
    std::string out = Capture("/usr/bin/python3 -c \"" + script + "\" " + path);
    std::map<std::string, std::string> digests;
    std::istringstream lines(out);
    std::string name, hex;
    while (lines >> name >> hex)
        digests[name] = hex;
    return digests;
}

std::string Upper(std::string s)
{
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST(Digester, EveryOpenSSLAlgorithmMatchesHashlib)
{
    // The sizes sit around block edges. With 64-byte blocks, 55 bytes plus one padding byte and an
    // 8-byte length fill a block exactly, while 56 bytes spill into a second one.
    for (size_t size : {0, 1, 55, 56, 64, 127, 1000, 65537 + 7}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 1);
        auto expected = HashlibDigests(WriteTemp(data, "hashlib"));
        // Stops here if Python gave no answers; otherwise the look-ups below would insert empty
        // strings and every algorithm would fail with a misleading message.
        ASSERT_EQ(expected.size(), 12u) << "no hashlib answers";

        for (int alg = DIGEST_MD5; alg <= DIGEST_SHA3_512; alg++) {
            const char *name = mdtable[alg].name;
            SCOPED_TRACE(std::string(name) + " size " + std::to_string(size));
            std::unique_ptr<Digester> d(Digester::Create(DigestAlg(alg), 0, nullptr));
            ASSERT_TRUE(d);
            // Two hexadecimal digits stand for one byte, so a 32-byte digest has 64 characters.
            EXPECT_EQ(2 * d->Length(), static_cast<int>(expected[name].size()));

            // Pieces of 1, 2, 3, ... bytes cross every block boundary at a different offset.
            size_t at = 0;
            // For 1000 bytes the pieces 1 to 44 cover 990, and the last piece is cut to the
            // remaining 10. For size 0 the loop does not run, so the digest is taken without any
            // Update.
            for (unsigned piece = 1; at < data.size(); piece++) {
                unsigned n = static_cast<unsigned>(std::min<size_t>(piece, data.size() - at));
                d->Update(data.data() + at, n);
                at += n;
            }
            StrBuf lower;
            d->FinalLower(lower);
            EXPECT_EQ(lower.Text(), expected[name]);

            // Init starts a new message after a final call; without it the second digest could not
            // be expected to match.
            d->Init(nullptr);
            d->Update(data.data(), static_cast<unsigned>(data.size()));
            StrBuf upper;
            d->Final(upper);
            EXPECT_EQ(upper.Text(), Upper(expected[name]));

            d->Init(nullptr);
            StrBuf raw;
            StrRef in(data.data(), static_cast<int>(data.size()));
            EXPECT_EQ(d->Simple(in, raw), d->Length());
            EXPECT_EQ(Hex(raw.UText(), static_cast<size_t>(raw.Length())), expected[name]);
            // Simple leaves the context ready for the next message.
            EXPECT_EQ(d->Simple(in, raw), d->Length());
            EXPECT_EQ(Hex(raw.UText(), static_cast<size_t>(raw.Length())), expected[name]);
        }
    }
}

TEST(Digester, CreateCoversOnlyTheTable)
{
    EXPECT_EQ(Digester::Create(DIGEST_NONE, 0, nullptr), nullptr);
    // Numbers past the end and below the start of the table must give null, like DIGEST_NONE.
    EXPECT_EQ(Digester::Create(DigestAlg(14), 0, nullptr), nullptr);
    EXPECT_EQ(Digester::Create(DigestAlg(-1), 0, nullptr), nullptr);
    std::unique_ptr<Digester> b(Digester::Create(DIGEST_BLAKE3, 0, nullptr));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Length(), 32);
    std::unique_ptr<Digester> s(Digester::Create(DIGEST_SHA512_224, 0, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Length(), 28);
}

TEST(Digester, SimpleRefusesShortOutput)
{
    for (DigestAlg alg : {DIGEST_SHA256, DIGEST_BLAKE3}) {
        std::unique_ptr<Digester> d(Digester::Create(alg, 0, nullptr));
        unsigned char out[32];
        // The fill pattern reveals a refused call that still writes into the output.
        std::memset(out, 0x5A, sizeof(out));
        // One byte short of the 32-byte digest: Simple returns 0, not a truncated digest.
        EXPECT_EQ(d->Simple("abc", 3, out, 31), 0);
        for (unsigned char c : out)
            ASSERT_EQ(c, 0x5A);
        // The refused call fed nothing: the next digest is of its own input only.
        EXPECT_EQ(d->Simple("abc", 3, out, 32), 32);
        std::unique_ptr<Digester> fresh(Digester::Create(alg, 0, nullptr));
        unsigned char again[32];
        fresh->Simple("abc", 3, again, 32);
        EXPECT_EQ(std::memcmp(out, again, 32), 0);
    }
}

TEST(Digester, LookupByName)
{
    struct Case
    {
        const char *name;
        int weakFlags;
        DigestAlg want;
        const char *message; // null: no message
    };
    // Names match without regard to case. An empty name gives the default silently, while an
    // unknown name or "none" gives it with a message. Flag 2 marks md5 as weak and flag 4 sha1,
    // but the weak algorithm is still the one returned.
    const Case cases[] = {
        {"", 2, DIGEST_SHA256, nullptr},
        {"SHA256", 0, DIGEST_SHA256, nullptr},
        {"Sha3_512", 0, DIGEST_SHA3_512, nullptr},
        {"BLAKE3", 0xFF, DIGEST_BLAKE3, nullptr},
        {"md5", 0, DIGEST_MD5, nullptr},
        {"md5", 2, DIGEST_MD5, "Digest algorithm md5 weak"},
        {"SHA1", 4, DIGEST_SHA1, "Digest algorithm sha1 weak"},
        {"SHA1", 2, DIGEST_SHA1, nullptr},
        {"none", 0, DIGEST_SHA256, "Digest algorithm none not found. Using sha256"},
        {"sha2", 0, DIGEST_SHA256, "Digest algorithm sha2 not found. Using sha256"},
    };
    for (const Case &c : cases) {
        Error e;
        EXPECT_EQ(Digester::Lookup(StrRef(c.name), DIGEST_SHA256, c.weakFlags, &e), c.want)
            << c.name;
        StrBuf text;
        e.Fmt(text);
        EXPECT_EQ(std::string(text.Text()), c.message ? c.message : "") << c.name;
        // Both the weak and the not-found messages are informational, so a caller testing for
        // errors carries on.
        if (c.message) {
            EXPECT_TRUE(e.IsInfo());
        }
    }
}
