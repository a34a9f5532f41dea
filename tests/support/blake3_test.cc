// Tests of BLAKE3 and the BLAKE3 digester: the published test vectors, and random inputs checked
// against Debian's b3sum, whole and in incremental pieces split at odd offsets.
#include "support/blake3.h"

#include "support/digest_helper.h"
#include "support/digester.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace digesttest;

namespace {

std::string Lower(const StrBuf &s)
{
    std::string t(s.Text(), static_cast<size_t>(s.Length()));
    // std::tolower needs a value that fits an unsigned char, so each char is cast before the call.
    for (auto &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// The three ways to digest a message: the class fed in pieces, the one-shot and the digester.
void ExpectDigest(const std::string &data, const std::string &hex, size_t piece)
{
    // The piece size must be above zero, or the loop would never advance. Empty data skips the
    // loop, so Final then digests no input at all.
    BLAKE3 h;
    for (size_t at = 0; at < data.size(); at += piece)
        h.Update(data.data() + at, static_cast<int>(std::min(piece, data.size() - at)));
    StrBuf upper;
    h.Final(upper);
    EXPECT_EQ(upper.Length(), 64);
    EXPECT_EQ(Lower(upper), hex);

    unsigned char raw[BLAKE3::Size];
    BLAKE3::Digest(data.data(), static_cast<int>(data.size()), raw);
    EXPECT_EQ(Hex(raw, sizeof(raw)), hex);

    std::unique_ptr<Digester> d(Digester::Create(DIGEST_BLAKE3, 0, nullptr));
    for (size_t at = 0; at < data.size(); at += piece)
        d->Update(data.data() + at, static_cast<unsigned>(std::min(piece, data.size() - at)));
    StrBuf lower;
    d->FinalLower(lower);
    EXPECT_EQ(lower.Text(), hex);
}

} // namespace

TEST(BLAKE3, PublishedVectors)
{
    std::ifstream in(ZV_SOURCE_DIR "/tests/data/blake3_vectors.txt");
    ASSERT_TRUE(in) << "missing " ZV_SOURCE_DIR "/tests/data/blake3_vectors.txt";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        size_t len;
        std::string hex;
        fields >> len >> hex;
        std::string data(len, '\0');
        // Byte i is i modulo 251, so byte 250 is 250 and byte 251 is 0 again. This period does not
        // line up with the 1024-byte chunks, so neighbouring chunks differ and mixing them up
        // would change the digest.
        for (size_t i = 0; i < len; i++)
            data[i] = static_cast<char>(i % 251);
        SCOPED_TRACE("input_len " + std::to_string(len));
        // The whole message in one piece. Length 0 passes 1 to keep the step above zero.
        ExpectDigest(data, hex, len ? len : 1);
        ExpectDigest(data, hex, 7);
        checked++;
    }
    // A file without usable lines would otherwise pass with nothing compared.
    EXPECT_GT(checked, 20);
}

TEST(BLAKE3, RandomInputsMatchB3sum)
{
    // Sizes around chunk (1 KiB) and SIMD batch boundaries, and one large enough for a deep tree.
    const size_t sizes[] = {
        0, 1, 63, 64, 65, 1023, 1024, 1025, 16 * 1024 + 1, 3 * 65536 + 7, (1u << 20) + 13};
    const size_t pieces[] = {1, 3, 1000, 4097, 65531};
    for (size_t size : sizes) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size) * 7 + 3);
        std::string path = WriteTemp(data, "b3sum");
        std::string out = Capture("b3sum --no-names " + path);
        // 64 hex digits and the newline that b3sum prints.
        ASSERT_EQ(out.size(), 65u) << "b3sum gave no answer";
        std::string hex = out.substr(0, 64);
        for (size_t piece : pieces) {
            // Single bytes are left out for the two sizes above 70000, 196615 and 1048589, where
            // they would cost a call per byte.
            if (piece == 1 && size > 70000)
                continue;
            SCOPED_TRACE("size " + std::to_string(size) + " piece " + std::to_string(piece));
            ExpectDigest(data, hex, piece);
        }
    }
}

TEST(BLAKE3, SimpleFillsTheWholeOutputSpace)
{
    std::string data = RandomBytes(5000, 11);
    std::string out = Capture("b3sum --no-names --length 100 " + WriteTemp(data, "xof"));
    // 100 bytes make 200 hex digits, plus the newline.
    ASSERT_EQ(out.size(), 201u);
    std::unique_ptr<Digester> d(Digester::Create(DIGEST_BLAKE3, 0, nullptr));
    unsigned char raw[100];
    // The result is 32, the digest size, even though all 100 bytes of raw are filled.
    EXPECT_EQ(d->Simple(data.data(), static_cast<unsigned>(data.size()), raw, sizeof(raw)), 32);
    EXPECT_EQ(Hex(raw, sizeof(raw)), out.substr(0, 200));
    // The hasher starts over afterwards.
    EXPECT_EQ(d->Simple(data.data(), static_cast<unsigned>(data.size()), raw, 32), 32);
    // The first 32 bytes of extended output are the ordinary digest, so the start of the same
    // b3sum answer serves here.
    EXPECT_EQ(Hex(raw, 32), out.substr(0, 64));
}
