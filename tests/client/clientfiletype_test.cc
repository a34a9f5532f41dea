// LookupType over the server's type codes, with the errors a bad code sets, and the digest names
// the file handlers accept.
#include <string>

#include <gtest/gtest.h>

#include "client/clientfiletype.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The characters of a code add up. For "011" the first gives 0x0001, the second adds 0x1000 and
// the third 0x0C00, together 0x1C01.
TEST(ClientFileType, LookupTypeDecodesEveryCodeAndFlagsTheBadOnes)
{
    struct Case
    {
        const char *code;
        // Checked for bad codes too, since a type is returned beside the error: "05" keeps the
        // 0x0001 of its first character.
        int type;
        const ErrorId *error; // the message the code leaves set, if any
    } cases[] = {
        {"", 0x0001, nullptr},
        {"0", 0x0001, nullptr},
        {"01", 0x1001, nullptr},
        {"011", 0x1C01, nullptr},
        {"1", 0x0002, nullptr},
        {"3", 0x0102, nullptr},
        {"4", 0x0006, nullptr},
        {"7", 0x0107, nullptr},
        {"8", 0x000C, nullptr},
        {"9", 0x1001, nullptr},
        {"92", 0x1001, nullptr}, // the base already has line-ending bits
        {"b3", 0x1101, nullptr},
        {"A", 0x010C, nullptr}, // case does not matter
        {"f", 0x0302, nullptr},
        {"g", 0x0002, nullptr},
        {"k", 0x000F, nullptr},
        {"K4", 0x000F | 0x4000, nullptr},
        {"m", 0x010F, nullptr},
        {"o", 0x000E, nullptr},
        {"q", 0x010E, nullptr},
        {"r", 0x0002, nullptr},
        {"z", 0x0002, nullptr},
        {"#", 0x0002, nullptr},
        {"05", 0x0001, &MsgClient::BadLineEndingFlag},
        {"1X", 0x0002, &MsgClient::BadLineEndingFlag},
        {"002", 0x0C01, &MsgClient::BadUncompressFlag},
        {"0123", 0x1C01, &MsgClient::BadFiletype},
        {"binary", 0x0002, &MsgClient::BadFiletype},
        {"binary+x", 0x0002, &MsgClient::BadFiletype},
        {"text", 0x0C02, &MsgClient::BadFiletype}, // "tex": 't' past the table, bad flags
    };
    for (const Case &c : cases) {
        // A new Error for each code, so that one bad code cannot make the following good ones look
        // bad.
        Error e;
        StrBuf code(c.code);
        EXPECT_EQ(LookupType(&code, &e), c.type) << c.code;
        if (c.error) {
            EXPECT_TRUE(e.CheckId(*c.error)) << c.code;
            EXPECT_TRUE(e.IsFatal()) << c.code;
        } else {
            EXPECT_FALSE(e.Test()) << c.code;
        }
    }
    // A null code behaves like an empty one: the default type and no error.
    Error e;
    EXPECT_EQ(LookupType(nullptr, &e), 0x0001);
    EXPECT_FALSE(e.Test());
}

TEST(ClientFileType, BadCodeMessagesNameTheFlagAndTheCode)
{
    Error e;
    StrBuf code("1X");
    LookupType(&code, &e);
    StrBuf text;
    e.Fmt(text, 0);
    // The flag is printed as a number, in line with counting on from 9 with A as 10: X is 23
    // letters after A, which gives 33.
    EXPECT_STREQ(text.Text(), "Bad line ending flag (33) in filetype code: 1X");
}

TEST(ClientFileType, DigestNames)
{
    // Type 0 means the name is not accepted. Names must match in full: "md" is too short and
    // "sha2567" has one character too many, so both give 0.
    struct
    {
        const char *name;
        int type;
    } cases[] = {{"md5", 1},  {"GitText", 2}, {"GitBinary", 3}, {"sha256", 4},
                 {"sha1", 0}, {"", 0},        {"md", 0},        {"sha2567", 0}};
    for (auto &c : cases) {
        StrBuf name(c.name);
        EXPECT_EQ(clientFileDigestType(&name), c.type) << c.name;
    }
    // A request without a digest name passes null, which must be answered like an unknown name.
    EXPECT_EQ(clientFileDigestType(nullptr), 0);
}

} // namespace
