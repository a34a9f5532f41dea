// End to end against the stand-in server: the server checks workspace files of every detected
// type for the type they are added as, for existence and for their digest; files that cannot be
// added are told to the user and get no reply.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "client/workspace_helper.h"

namespace {

using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

// The upper-case hex MD5 of the bytes, by OpenSSL rather than the project's own digests.
std::string Md5(const std::string &bytes)
{
    // The buffer fits the largest digest OpenSSL has; for MD5, n comes back as 16, which gives 32
    // digits.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // The high half of the byte goes first, so 0x5D becomes "5D".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

const std::string text = "hello\n";
// The length is given because the first byte is zero; without it the string would be taken as
// empty.
const std::string binary("\x00\x01\x02\xff\xfe\x80", 6);
const std::string utf8Bom = "\xef\xbb\xbfh\xc3\xa9llo\n";
// Eight bytes: two for the byte-order mark and two for each of the three characters. The zero
// bytes again make the explicit length necessary.
const std::string utf16("\xff\xfeh\x00i\x00\n\x00", 8); // "hi\n" with a byte-order mark

// Creates one file for each kind of content. The names "missing" and "none" used by the cases are
// left out on purpose, to stand for files that do not exist.
void Populate(const zvtest::Workspace &ws)
{
    ws.Write("text", text);
    ws.Write("binary", binary);
    ws.Write("empty", "");
    ws.Write("utf8", utf8Bom);
    ws.Write("utf16", utf16);
    fs::create_symlink("text", ws.Path("link"));
    fs::create_directories(ws.Path("dir"));
}

struct TypeCase
{
    const char *file;
    const char *type;    // the name reported, or null when the file is refused
    const char *message; // after "<path> - ", or null for none
};

// Runs one check for each case over a single connection, collects what the user saw, and compares
// only after the replies have been fetched. A null level leaves "xfiles" out of the protocol
// altogether.
void CheckTypes(const char *level, const std::vector<TypeCase> &cases)
{
    zvtest::Workspace ws;
    Populate(ws);
    nlohmann::json commands = nlohmann::json::object();
    // The key "user-text" belongs to the command run as "text", so the file name serves as command
    // name and as key into the replies.
    for (const TypeCase &c : cases)
        commands[std::string("user-") + c.file] = {
            Send("client-CheckFile", {{"path", ws.Path(c.file)}, {"confirm", "dm-Type"}})};
    nlohmann::json protocol = nlohmann::json::object();
    if (level)
        protocol["xfiles"] = level;
    zvtest::Session s(commands, protocol);
    std::vector<std::vector<std::string>> messages;
    std::vector<int> errorCounts;
    for (const TypeCase &c : cases) {
        // The error count covers the whole connection, so each case is measured by the difference.
        int before = s.client.GetErrors();
        zvtest::FileUser &user = s.Run(c.file);
        messages.push_back(user.messages);
        errorCounts.push_back(s.client.GetErrors() - before);
        EXPECT_EQ(user.errors, std::vector<std::string>{}) << c.file;
    }
    auto replies = s.Replies();
    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase &c = cases[i];
        std::string tag = std::string(level ? level : "-1") + " " + c.file;
        if (c.message) {
            EXPECT_EQ(messages[i], std::vector<std::string>{ws.Path(c.file) + " - " + c.message})
                << tag;
        } else {
            EXPECT_EQ(messages[i], std::vector<std::string>{}) << tag;
        }
        auto &got = replies[c.file];
        if (!c.type) {
            // A refused file gets no reply but counts as one error. A file that is merely assumed
            // to be text also produces a message, yet is answered and counts none.
            EXPECT_TRUE(got.empty()) << tag;
            EXPECT_EQ(errorCounts[i], 1) << tag;
            continue;
        }
        // Guards the access to got[0]. On failure it leaves this function, so the remaining cases
        // are not checked.
        ASSERT_EQ(got.size(), 1u) << tag;
        EXPECT_EQ(got[0].func, "dm-Type") << tag;
        ASSERT_TRUE(got[0].Get("type") && got[0].Get("status")) << tag;
        EXPECT_EQ(*got[0].Get("type"), c.type) << tag;
        // Expected for the missing file too: in this mode it is reported as text with the status
        // "exists", and only the message tells the user that it is not there.
        EXPECT_EQ(*got[0].Get("status"), "exists") << tag;
        EXPECT_EQ(errorCounts[i], 0) << tag;
    }
}

TEST(ClientCheckFile, TypeModeAtTheLowestCheckLevel)
{
    // Without a level the server is not offered the Unicode types or symlinks: UTF-8 falls back to
    // text and UTF-16 to binary, each with a message, and the link is refused.
    CheckTypes(nullptr, {
                            {"text", "text", nullptr},
                            {"binary", "binary", nullptr},
                            {"empty", "text", "empty, assuming text."},
                            {"missing", "text", "missing, assuming text."},
                            {"utf8", "text", "using text instead of utf8"},
                            {"utf16", "binary", "using binary instead of utf16"},
                            {"link", nullptr, "symlink file can't be added."},
                            {"dir", nullptr, "directory file can't be added."},
                        });
}

TEST(ClientCheckFile, TypeModeAtTheHighestCheckLevel)
{
    // The same files now keep their own type names without a message, and the link can be added. A
    // directory is still refused.
    CheckTypes("7", {
                        {"text", "text", nullptr},
                        {"binary", "binary", nullptr},
                        {"empty", "text", "empty, assuming text."},
                        {"utf8", "utf8", nullptr},
                        {"utf16", "utf16", nullptr},
                        {"link", "symlink", nullptr},
                        {"dir", nullptr, "directory file can't be added."},
                    });
}

// The sizes sent back are the sizes in the server's form: UTF-16 content counts as the UTF-8
// it becomes; a forced type name is reported as given; a larger file picks the compressed name.
TEST(ClientCheckFile, TypeModeSizesAndForcedNames)
{
    zvtest::Workspace ws;
    Populate(ws);
    // Builds a one-step command: path and confirm come first, then the variables of the case.
    auto check = [&](const char *file, Vars more) {
        Vars vars = {{"path", ws.Path(file)}, {"confirm", "dm-Type"}};
        vars.insert(vars.end(), more.begin(), more.end());
        return nlohmann::json::array({Send("client-CheckFile", vars)});
    };
    // In "d" and "e" the server's fileSize acts as a limit: the text has 6 bytes, more than 2, so
    // ctext is reported instead of text.
    nlohmann::json commands = {
        {"user-a", check("utf16", {{"sendFileSize", ""}})},
        {"user-b", check("text", {{"sendFileSize", ""}})},
        {"user-c", check("text", {{"forceType", "ktext"}})},
        {"user-d", check("text", {{"fileSize", "2"}, {"sendFileSize", ""}})},
        {"user-e", check("text", {{"fileSize", "2"}})},
    };
    zvtest::Session s(commands, {{"xfiles", "7"}});
    for (const char *c : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(s.Run(c).errors, std::vector<std::string>{}) << c;
    auto replies = s.Replies();
    // Gives "(none)" both when the variable is absent and when there is not exactly one reply, so
    // a missing reply fails the comparison instead of being read out of range.
    auto get = [&](const char *cmd, const char *var) {
        auto &r = replies[cmd];
        const std::string *v = r.size() == 1 ? r[0].Get(var) : nullptr;
        return v ? *v : std::string("(none)");
    };
    EXPECT_EQ(get("a", "type"), "utf16");
    // The file has 8 bytes on disk, but as UTF-8 without the mark "hi\n" is 3.
    EXPECT_EQ(get("a", "fileSize"), "3");
    EXPECT_EQ(get("b", "fileSize"), "6");
    EXPECT_EQ(get("c", "type"), "ktext");
    EXPECT_EQ(get("d", "type"), "ctext");
    // The size sent back is the file's own, not the 2 that was received.
    EXPECT_EQ(get("d", "fileSize"), "6");
    EXPECT_EQ(get("e", "type"), "ctext");
    EXPECT_EQ(get("e", "fileSize"), "(none)"); // not echoed without sendFileSize
}

TEST(ClientCheckFile, ExistenceAndDigestModes)
{
    zvtest::Workspace ws;
    Populate(ws);
    // A matching digest gives "same", with two exceptions: a fileSize of 5 against the real 6
    // bytes gives "exists", and so does an MD5 value when digestType asks for crc. The UTF-16 file
    // is digested and measured as the UTF-8 text "hi\n".
    struct Case
    {
        const char *file;
        // The type must be the first entry, because the check below reads vars[0] as the type to
        // expect back.
        Vars vars;
        const char *status;
        std::string digest; // the "digest" sent back, empty for the one received or none
        const char *size;   // "fileSize" sent back, or null
    } cases[] = {
        {"text", {{"type", "0"}}, "exists", "", nullptr},
        {"none", {{"type", "0"}}, "missing", "", nullptr},
        {"text",
         {{"type", "0"}, {"sendDigest", ""}, {"sendFileSize", ""}},
         "exists",
         Md5(text),
         "6"},
        {"text", {{"type", "0"}, {"digest", Md5(text)}}, "same", "", nullptr},
        {"text", {{"type", "0"}, {"digest", Md5("other")}}, "exists", "", nullptr},
        {"text", {{"type", "0"}, {"digest", Md5(text)}, {"fileSize", "5"}}, "exists", "", nullptr},
        {"utf16",
         {{"type", "o"}, {"sendDigest", ""}, {"sendFileSize", ""}},
         "exists",
         Md5("hi\n"),
         "3"},
        {"binary", {{"type", "1"}, {"sendDigest", ""}}, "exists", Md5(binary), nullptr},
        // digest mode: the digest named by digestType
        {"text",
         {{"type", "0"}, {"digest", Md5(text)}, {"digestType", "md5"}},
         "same",
         "",
         nullptr},
        {"text",
         {{"type", "0"}, {"digest", Md5("other")}, {"digestType", "md5"}},
         "exists",
         "",
         nullptr},
        {"text",
         {{"type", "0"}, {"digest", Md5(text)}, {"digestType", "crc"}},
         "exists",
         "",
         nullptr},
        {"none",
         {{"type", "0"}, {"digest", Md5(text)}, {"digestType", "md5"}},
         "missing",
         "",
         nullptr},
    };
    nlohmann::json commands = nlohmann::json::object();
    for (size_t i = 0; i < std::size(cases); ++i) {
        Vars vars = {{"path", ws.Path(cases[i].file)}, {"confirm", "dm-Check"}};
        vars.insert(vars.end(), cases[i].vars.begin(), cases[i].vars.end());
        // Commands are named by position, since several cases use the same file and would collide
        // under its name.
        commands["user-c" + std::to_string(i)] = {Send("client-CheckFile", vars)};
    }
    zvtest::Session s(commands);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(s.Run("c" + std::to_string(i)).errors, std::vector<std::string>{}) << i;
    auto replies = s.Replies();
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto &got = replies["c" + std::to_string(i)];
        ASSERT_EQ(got.size(), 1u) << i;
        ASSERT_TRUE(got[0].Get("status")) << i;
        EXPECT_EQ(*got[0].Get("status"), cases[i].status) << i;
        EXPECT_EQ(*got[0].Get("type"), cases[i].vars[0].second) << i;
        // An empty digest in the case means that nothing is compared, not that the variable must
        // be absent. The same holds for a null size below.
        if (!cases[i].digest.empty()) {
            ASSERT_TRUE(got[0].Get("digest")) << i;
            EXPECT_EQ(*got[0].Get("digest"), cases[i].digest) << i;
        }
        const std::string *size = got[0].Get("fileSize");
        if (cases[i].size) {
            ASSERT_TRUE(size) << i;
            EXPECT_EQ(*size, cases[i].size) << i;
        }
    }
}

TEST(ClientCheckFile, IgnoredFilesAndTheAcknowledgingIgnoreCheck)
{
    zvtest::Workspace ws;
    ws.Write(".zvignore", "*.o\n");
    ws.Write("x.o", "object");
    ws.Write("x.c", "source");
    // The first command has an empty "ignore" and a file matching *.o. The other two name
    // client-Ack with a file that does not match; they differ in confirm, and an empty confirm
    // means no reply.
    nlohmann::json commands = {
        {"user-ignored",
         {Send("client-CheckFile",
               {{"path", ws.Path("x.o")}, {"confirm", "dm-Check"}, {"ignore", ""}})}},
        {"user-kept",
         {Send("client-CheckFile",
               {{"path", ws.Path("x.c")}, {"confirm", "dm-Check"}, {"ignore", "client-Ack"}})}},
        {"user-silent",
         {Send("client-CheckFile",
               {{"path", ws.Path("x.c")}, {"confirm", ""}, {"ignore", "client-Ack"}})}},
    };
    // The ignore file's name is set through the session's setup hook; the pattern file written
    // above is found by that name.
    zvtest::Session s(commands, {},
                      [](Enviro &env, Client &) { env.Update("ZVIGNORE", ".zvignore"); });
    EXPECT_EQ(s.Run("ignored").messages,
              std::vector<std::string>{ws.Path("x.o") + " - ignored file can't be added."});
    // The ignored file counts as an error, just like the other files that cannot be added.
    EXPECT_EQ(s.client.GetErrors(), 1);
    EXPECT_EQ(s.Run("kept").messages, std::vector<std::string>{});
    EXPECT_EQ(s.Run("silent").messages, std::vector<std::string>{});
    auto replies = s.Replies();
    EXPECT_TRUE(replies["ignored"].empty());
    ASSERT_EQ(replies["kept"].size(), 1u);
    EXPECT_EQ(replies["kept"][0].func, "dm-Check");
    EXPECT_TRUE(replies["silent"].empty());
}

// A linked folder on the way to the file, up to the top of the check, makes it unaddable.
TEST(ClientCheckFile, LinksOnThePath)
{
    zvtest::Workspace ws;
    ws.Write("real/f", text);
    // Two links to the same folder: one is passed through on the way to a file, the other is
    // itself the path being checked.
    fs::create_symlink("real", ws.Path("linked"));
    fs::create_symlink("real", ws.Path("tolink"));
    // checkLinks names the folder at which the search for links stops, here the workspace root.
    nlohmann::json commands = {
        {"user-through",
         {Send("client-CheckFile",
               {{"path", ws.Path("linked/f")}, {"confirm", "dm-Check"}, {"checkLinks", ws.root}})}},
        {"user-itself",
         {Send("client-CheckFile",
               {{"path", ws.Path("tolink")}, {"confirm", "dm-Check"}, {"checkLinks", ws.root}})}},
        {"user-plain",
         {Send("client-CheckFile",
               {{"path", ws.Path("real/f")}, {"confirm", "dm-Check"}, {"checkLinks", ws.root}})}},
    };
    zvtest::Session s(commands);
    // The message gives the full path of the file but points at the link that blocks it, here the
    // folder above.
    EXPECT_EQ(s.Run("through").messages,
              std::vector<std::string>{ws.Path("linked/f") + " - symlink at '" + ws.Path("linked") +
                                       "', file can't be added."});
    // The last part of the path counts as well, so a link is reported as standing in its own way.
    EXPECT_EQ(s.Run("itself").messages,
              std::vector<std::string>{ws.Path("tolink") + " - symlink at '" + ws.Path("tolink") +
                                       "', file can't be added."});
    EXPECT_EQ(s.Run("plain").messages, std::vector<std::string>{});
    auto replies = s.Replies();
    EXPECT_TRUE(replies["through"].empty());
    EXPECT_TRUE(replies["itself"].empty());
    // The same file reached through its real folder is answered normally, which shows that the
    // refusals come from the links and not from the file.
    EXPECT_EQ(replies["plain"].size(), 1u);
}

} // namespace
