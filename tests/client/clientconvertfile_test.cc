// End to end against the stand-in server: a workspace file rewritten from one charset to another
// in place; a failed conversion leaves it as it was, and nothing is ever sent back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/workspace_helper.h"

namespace {

using zvtest::Send;
using zvtest::Vars;

// The same words in each charset, as Python's codecs write them.
const std::string cafeLatin1 = "caf\xe9\n";
const std::string cafeUtf8 = "caf\xc3\xa9\n";
const std::string nihonUtf8 = "\xe6\x97\xa5\xe6\x9c\xac\n";
// Two characters take six bytes in UTF-8 and four here. The last byte, 0x7b, is also the ASCII
// code of "{", so a conversion that took ASCII-range bytes one at a time would garble the second
// character.
const std::string nihonShiftJis = "\x93\xfa\x96\x7b\n";

TEST(ClientConvertFile, ConversionsAndFailures)
{
    struct Case
    {
        const char *name;
        std::string before;
        // The order is fixed: the expected message below takes vars[1] and vars[2] as the two
        // charsets, so "type" has to stay first.
        Vars vars; // besides path and perms
        std::string after;
        // Null means that no error may be reported. That covers the unknown charset as well as the
        // conversions that succeed: "klingon" leaves the file as it was without a message.
        const char *error; // what follows the charsets in the user's error, or null
    } cases[] = {
        {"latin-1 to utf-8",
         cafeLatin1,
         {{"type", "8"}, {"charset1", "iso8859-1"}, {"charset2", "utf8"}},
         cafeUtf8,
         nullptr},
        {"utf-8 to shift-jis",
         nihonUtf8,
         {{"type", "8"}, {"charset1", "utf8"}, {"charset2", "shiftjis"}},
         nihonShiftJis,
         nullptr},
        {"shift-jis to utf-8",
         nihonShiftJis,
         {{"type", "8"}, {"charset1", "shiftjis"}, {"charset2", "utf8"}},
         nihonUtf8,
         nullptr},
        {"not utf-8",
         "caf\xff\n",
         {{"type", "8"}, {"charset1", "utf8"}, {"charset2", "iso8859-1"}},
         "caf\xff\n",
         "failed -- correct before proceeding."},
        {"no latin-1 form",
         nihonUtf8,
         {{"type", "8"}, {"charset1", "utf8"}, {"charset2", "iso8859-1"}},
         nihonUtf8,
         "failed -- correct before proceeding."},
        {"unknown charset",
         cafeLatin1,
         {{"type", "8"}, {"charset1", "klingon"}, {"charset2", "utf8"}},
         cafeLatin1,
         nullptr},
    };
    zvtest::Workspace ws;
    nlohmann::json commands = nlohmann::json::object();
    // One session serves all the cases, so their files and commands are laid down first. Case 3
    // becomes file "f3" and server command "user-c3", which is run as "c3".
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string file = "f" + std::to_string(i);
        ws.Write(file, cases[i].before);
        Vars vars = {{"path", ws.Path(file)}, {"perms", "rw"}};
        vars.insert(vars.end(), cases[i].vars.begin(), cases[i].vars.end());
        commands["user-c" + std::to_string(i)] = {Send("client-ConvertFile", vars)};
    }
    // The workspace never gets a file called "none", so this command ends in the open error and
    // not in a translation error.
    commands["user-missing"] = {Send("client-ConvertFile", {{"path", ws.Path("none")},
                                                            {"perms", "rw"},
                                                            {"charset1", "utf8"},
                                                            {"charset2", "iso8859-1"}})};
    auto before = zvtest::Listing(ws.root);
    zvtest::Session s(commands);
    std::vector<std::vector<std::string>> errors;
    // Each run's errors are copied out before the next run, so that errors[i] belongs to cases[i].
    for (size_t i = 0; i < std::size(cases); ++i)
        errors.push_back(s.Run("c" + std::to_string(i)).errors);
    auto missing = s.Run("missing").errors;
    auto replies = s.Replies();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(ws.Read("f" + std::to_string(i)), c.after) << c.name;
        EXPECT_TRUE(replies["c" + std::to_string(i)].empty()) << c.name;
        if (!c.error) {
            EXPECT_EQ(errors[i], std::vector<std::string>{}) << c.name;
            continue;
        }
        // Stops the test on a wrong count, since errors[i][0] is read next.
        ASSERT_EQ(errors[i].size(), 1u) << c.name;
        std::string want = "Translation of " + ws.Path("f" + std::to_string(i)) + " from " +
                           c.vars[1].second + " to " + c.vars[2].second + " " + c.error;
        // Searching back from position 0 can match only at the start, so this is a prefix test and
        // more text may follow the expected words.
        EXPECT_EQ(errors[i][0].rfind(want, 0), 0u) << errors[i][0];
    }
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("Error opening file."), std::string::npos) << missing[0];
    // No temporary is left beside the files.
    auto after = zvtest::Listing(ws.root);
    // Only the counts are compared. Every case file existed at the first listing, so a rewrite in
    // place adds nothing and a leftover temporary would raise the count.
    EXPECT_EQ(after.size(), before.size());
}

// Every handler reads "path" afresh: with translation on, the file-name view must not hand the
// convert handler the path of the message before it.
TEST(ClientConvertFile, ThePathIsNotTheLastMessagesPath)
{
    zvtest::Workspace ws;
    // Both files start with the same bytes, so a conversion applied to the wrong path shows up
    // twice: "checked" would change and "converted" would not.
    ws.Write("checked", nihonUtf8);
    ws.Write("converted", nihonUtf8);
    // Both messages belong to one command, which makes the check the message directly before the
    // conversion.
    nlohmann::json commands = {
        {"user-both",
         {Send("client-CheckFile",
               {{"path", ws.Path("checked")}, {"type", "0"}, {"confirm", "dm-Check"}}),
          Send("client-ConvertFile", {{"path", ws.Path("converted")},
                                      {"type", "8"},
                                      {"perms", "rw"},
                                      {"charset1", "utf8"},
                                      {"charset2", "shiftjis"}})}},
    };
    zvtest::Session s(commands, {{"unicode", ""}},
                      [](Enviro &, Client &client) { client.SetCharset("shiftjis"); });
    EXPECT_EQ(s.Run("both").errors, std::vector<std::string>{});
    // Without translation the test would pass without exercising the file-name view, so it stops
    // here if translation is off.
    ASSERT_TRUE(s.client.IsTranslating());
    auto replies = s.Replies();
    // The one reply is for the check, which names a "confirm"; the conversion names none.
    EXPECT_EQ(replies["both"].size(), 1u);
    EXPECT_EQ(ws.Read("checked"), nihonUtf8);
    EXPECT_EQ(ws.Read("converted"), nihonShiftJis);
}

} // namespace
