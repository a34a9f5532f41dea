// tools/gen_msgcodes.py on small catalogs: what it reads into msgcodes.json, and that it refuses
// an entry it cannot read rather than leaving it out. Runs the script with /usr/bin/python3.
#include "common/hermetic.h"
#include "msgs/errorid.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Lays out a source tree with one catalog MsgX and runs the generator on it; returns its exit
// status and leaves the outputs in <tree>/out.
int Generate(const std::string &tree, const std::string &header, const std::string &source)
{
    // copy_file fails if its target exists, so each call needs a fresh tree. Using the real
    // headers ties the test to the subsystem numbers and packing the program itself uses.
    fs::create_directories(tree + "/msgs");
    fs::copy_file(ZV_SOURCE_DIR "/msgs/msgsubsystem.h", tree + "/msgs/msgsubsystem.h");
    fs::copy_file(ZV_SOURCE_DIR "/msgs/errorid.h", tree + "/msgs/errorid.h");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script reads it.
    std::ofstream(tree + "/msgs/msgx.h") << header;
    std::ofstream(tree + "/msgs/msgx.cc") << source;
    std::string cmd = "/usr/bin/python3 " ZV_SOURCE_DIR "/tools/gen_msgcodes.py " + tree + " " +
                      tree + "/out 2>/dev/null";
    return std::system(cmd.c_str());
}

// Declares A and B, so a source that defines just one of them is incomplete.
const char *kHeader =
    "class MsgX\n{\npublic:\n    static const ErrorId A;\n    static const ErrorId B;\n};\n";

TEST(GenMsgCodes, ReadsPackedFieldsAndJoinedEscapedLiterals)
{
    std::string tree = zvtest::MakeTempDir("gen");
    std::string source =
        "// A comment line: const ErrorId MsgX::Z = {0, \"\"};\n"
        "const ErrorId MsgX::A = {ErrorOf(ES_RPC, 12, E_FAILED, 38, 1),\n"
        "                         \"tab\\there \" \"quote\\\" %host%\\n\"};\n"
        "const ErrorId MsgX::B = {ErrorOf(ES_CONFIG, 1023, E_FATAL, 255, 15), \"\"};\n";
    // Exactly two entries must come out, which shows that the definition of Z inside the comment
    // is not picked up.
    ASSERT_EQ(Generate(tree, kHeader, source), 0);
    std::ifstream in(tree + "/out/msgcodes.json");
    nlohmann::json codes = nlohmann::json::parse(in);
    ASSERT_EQ(codes.size(), 2u);
    const nlohmann::json &a = codes["MsgX::A"];
    // Packed from the top: severity 3, one argument, generic 38 (0x26), subsystem 3 shifted by ten
    // bits (0xc00), and sub-code 12 (0x0c).
    EXPECT_EQ(a["code"].get<int>(), 0x31260c0c);
    EXPECT_EQ(a["fmt"].get<std::string>(), "tab\there quote\" %host%\n");
    EXPECT_EQ(a["sub"].get<int>(), 12);
    EXPECT_EQ(a["subsystem"].get<int>(), 3);
    const nlohmann::json &b = codes["MsgX::B"];
    // Sub-code, generic and argument count are at their largest values, so a field spilling into
    // its neighbor would change the result, 0x4fff53ff.
    EXPECT_EQ(b["code"].get<int>(), ErrorOf(20, 1023, E_FATAL, 255, 15));
    EXPECT_EQ(b["severity"].get<int>(), 4);
    EXPECT_EQ(b["generic"].get<int>(), 255);
    EXPECT_EQ(b["args"].get<int>(), 15);
}

TEST(GenMsgCodes, RefusesWhatItCannotRead)
{
    // A valid definition of A starts each source, so a failure must come from what is wrong or
    // absent with B.
    const char *good = "const ErrorId MsgX::A = {ErrorOf(ES_OS, 1, E_INFO, 0, 0), \"a\"};\n";
    struct Case
    {
        const char *what;
        std::string source;
    };
    const Case cases[] = {
        {"a code not built by ErrorOf",
         std::string(good) + "const ErrorId MsgX::B = {0x1234, \"b\"};\n"},
        {"a declared entry without definition", good},
        {"an unknown subsystem name",
         std::string(good) +
             "const ErrorId MsgX::B = {ErrorOf(ES_NONE, 2, E_INFO, 0, 0), \"b\"};\n"},
        {"an escape it does not translate",
         std::string(good) +
             "const ErrorId MsgX::B = {ErrorOf(ES_OS, 2, E_INFO, 0, 0), \"\\x41\"};\n"},
        {"a sub-code beyond ten bits",
         std::string(good) +
             "const ErrorId MsgX::B = {ErrorOf(ES_OS, 1024, E_INFO, 0, 0), \"b\"};\n"},
    };
    for (const Case &c : cases)
        EXPECT_NE(Generate(zvtest::MakeTempDir("bad"), kHeader, c.source), 0) << c.what;
}

} // namespace
