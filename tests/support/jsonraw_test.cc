// Tests of JsonHasRawBytes and JsonDumpRaw: malformed bytes found in names and strings at any
// depth, and written through unchanged while the rest reads as compact pure-ASCII JSON.
#include <gtest/gtest.h>

#include "support/jsonraw.h"
#include "support/strbuf.h"

namespace {

TEST(JsonRaw, FindsAndKeepsMalformedBytes)
{
    nlohmann::json clean = {{"caf\xc3\xa9", {1, "x", true, nullptr, -2.5}}, {"n", 7}};
    EXPECT_FALSE(JsonHasRawBytes(clean));
    struct
    {
        nlohmann::json value;
        const char *dump;
    } cases[] = {
        {{{"a", "\xff"}}, "{\"a\":\"\xff\"}"},
        {{{"\xc3", 1}}, "{\"\xc3\":1}"},
        {{{"list", {1, {{"deep", "\xe2\x82"}}}}, {"z", "\xc3\xa9\n"}},
         "{\"list\":[1,{\"deep\":\"\xe2\x82\"}],\"z\":\"\\u00e9\\n\"}"},
    };
    for (auto &c : cases) {
        EXPECT_TRUE(JsonHasRawBytes(c.value)) << c.dump;
        StrBuf out;
        JsonDumpRaw(out, c.value);
        EXPECT_STREQ(out.Text(), c.dump);
    }
    // Without malformed bytes it reads as the library's own pure-ASCII dump.
    StrBuf out;
    JsonDumpRaw(out, clean);
    EXPECT_EQ(std::string(out.Text()), clean.dump(-1, ' ', true));
}

} // namespace
