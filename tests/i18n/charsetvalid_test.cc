// The UTF-8 validator against Python's strict UTF-8 decoder, in one piece and split at every byte.
#include "i18n/charsetvalid.h"

#include "common/hermetic.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(CharSetUTF8Valid, EdgeCases)
{
    CharSetUTF8Valid v;
    const char *out = nullptr;
    // C0 can only begin an overlong form, so the verdict is 0, invalid. The state has to be reset
    // before the validator is used on another text.
    EXPECT_EQ(v.Valid("\xC0\x80", 2, &out), 0);
    v.Reset();
    const char *e2 = "\xE2\x82";
    // 3 means valid so far but ending inside a character. The out pointer then marks the start of
    // that character, not the end of the input.
    EXPECT_EQ(v.Valid(e2, 2, &out), 3);
    EXPECT_EQ(out, e2);
    const char *ac = "\xAC";
    // There is no Reset here on purpose: the validator remembers E2 82, and AC completes the euro
    // sign. The out pointer moves past the completed character.
    EXPECT_EQ(v.Valid(ac, 1, &out), 1);
    EXPECT_EQ(out, ac + 1);

    // Most cases are pairs on either side of a limit on the second byte: at least A0 after E0, at
    // most 9F after ED, at least 90 after F0 and at most 8F after F4.
    struct Case
    {
        const char *bytes;
        int result;
    } cases[] = {
        {"\xE0\x9F\x80", 0},
        {"\xE0\xA0\x80", 1},
        {"\xED\xA0\x80", 0},
        {"\xED\x9F\xBF", 1},
        {"\xF0\x8F\xBF\xBF", 0},
        {"\xF0\x90\x80\x80", 1},
        {"\xF4\x90\x80\x80", 0},
        {"\xF4\x8F\xBF\xBF", 1},
        {"\xF5\x80\x80\x80", 0},
        {"\xC1\xBF", 0},
        {"\xC2", 3},
        {"\x80", 0},
        {"a\xC3(", 0},
    };
    for (const Case &c : cases) {
        // Some cases end invalid or inside a character, and that state would spoil the next one.
        v.Reset();
        EXPECT_EQ(v.Valid(c.bytes, int(strlen(c.bytes))), c.result)
            << testing::PrintToString(std::string(c.bytes));
    }
}

// Python's verdict on each sample: 1 valid, 3 a cut character at the end, 0 invalid.
std::vector<int> PythonVerdicts(const std::vector<std::string> &samples)
{
    std::string path = zvtest::MakeTempDir("utf8") + "/samples.bin";
    FILE *f = fopen(path.c_str(), "wb");
    for (const std::string &s : samples) {
        // Samples may hold NULs and newlines, so each is stored after its length in four bytes.
        // The script reads that length as little-endian, which the host must match.
        unsigned n = unsigned(s.size());
        fwrite(&n, 4, 1, f);
        fwrite(s.data(), 1, n, f);
    }
    fclose(f);
    // A sample that does not decode is cut inside a character when some completion decodes.
    std::string cmd = "/usr/bin/python3 -c '\n"
                      "import itertools, struct, sys\n"
                      "tails = [bytes(t) for n in (1, 2, 3) for t in itertools.product("
                      "(0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF), repeat=n)]\n"
                      "def ok(s):\n"
                      "    try: s.decode(\"utf-8\"); return True\n"
                      "    except UnicodeDecodeError: return False\n"
                      "d = open(sys.argv[1], \"rb\").read(); i = 0\n"
                      "while i < len(d):\n"
                      "    n, = struct.unpack(\"<I\", d[i:i+4]); s = d[i+4:i+4+n]; i += 4 + n\n"
                      "    print(1 if ok(s) else 3 if any(ok(s + t) for t in tails) else 0)\n"
                      "' " +
                      path;
    // The script tries 6 + 36 + 216 = 258 tails on a sample that does not decode. E0 alone is
    // completed by A0 80 and so gets 3, while E0 9F is completed by none and gets 0.
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<int> out;
    int r;
    // Output that ends early leaves fewer verdicts than samples, which the caller checks before it
    // indexes them.
    while (fscanf(p, "%d", &r) == 1)
        out.push_back(r);
    pclose(p);
    return out;
}

TEST(CharSetUTF8Valid, AgreesWithPython)
{
    std::mt19937 rng(7);
    std::vector<std::string> samples;
    // Bytes at the edges of the ranges UTF-8 treats differently. About two draws in three come
    // from here, as plain random bytes would seldom form a valid or nearly valid character.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                         0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    for (int i = 0; i < 4000; i++) {
        std::string s;
        int n = 1 + rng() % 6;
        for (int k = 0; k < n; k++)
            s += char(rng() % 3 ? interesting[rng() % sizeof(interesting)] : rng() % 256);
        samples.push_back(s);
    }
    // All the samples go to one Python process, since starting one for each would be slow.
    std::vector<int> want = PythonVerdicts(samples);
    ASSERT_EQ(want.size(), samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        const std::string &s = samples[i];
        CharSetUTF8Valid whole;
        EXPECT_EQ(whole.Valid(s.data(), int(s.size())), want[i]) << testing::PrintToString(s);
        // Fed in two pieces, the verdict is the same.
        for (size_t cut = 1; cut < s.size(); cut++) {
            CharSetUTF8Valid parts;
            int first = parts.Valid(s.data(), int(cut));
            // Once the first piece is invalid, nothing after it can change the verdict, so the
            // second is not fed. Otherwise the second call's answer stands for the whole text,
            // because the validator carries the open character across.
            int r = first == 0 ? 0 : parts.Valid(s.data() + cut, int(s.size() - cut));
            EXPECT_EQ(r, want[i]) << testing::PrintToString(s) << " cut " << cut;
        }
    }
}

} // namespace
