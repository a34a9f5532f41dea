// The console ClientUser: output levels, stat records, prompts, progress objects and the outside
// tools (a shell script standing in for editor, diff and merge logs its argv).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdio_ext.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/clientprogress.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "client/clientuserprogress.h"
#include "common/hermetic.h"
#include "i18n/charsetapi.h"
#include "msgs/msgclient.h"
#include "msgs/msgserver.h"
#include "support/error.h"
#include "support/strbufdict.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

// A file that does not exist reads as an empty text, so a tool that never ran shows up as an empty
// log and not as a failure here.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a tool is started on it.
    std::ofstream(path, std::ios::binary) << text;
}

// Collects what one file descriptor receives while it lives.
class Capture
{
public:
    explicit Capture(int fd) : fd(fd)
    {
        // Text still in the stdio buffers belongs to the old target and has to go there before the
        // descriptor is switched.
        std::fflush(nullptr);
        path = zvtest::MakeTempDir("cap") + "/out";
        FILE *f = std::fopen(path.c_str(), "w");
        saved = dup(fd);
        // The descriptor now refers to the file by itself, so closing the stream on the next line
        // does not end the capture.
        dup2(fileno(f), fd);
        std::fclose(f);
    }
    // Puts the descriptor back even when a failed assertion leaves the test early.
    ~Capture() { Stop(); }
    std::string Stop()
    {
        // Only the first call restores anything; saved is then -1, and later calls, the
        // destructor's among them, just read the file again.
        if (saved >= 0) {
            // Must come before the descriptor is put back, or the buffered end of the output would
            // miss the file.
            std::fflush(nullptr);
            dup2(saved, fd);
            close(saved);
            saved = -1;
        }
        return ReadAll(path);
    }

private:
    int fd;
    int saved = -1;
    std::string path;
};

// Feeds standard input from a text while it lives.
class Feed
{
public:
    explicit Feed(const std::string &text)
    {
        std::string path = zvtest::MakeTempDir("in") + "/in";
        WriteFile(path, text);
        saved = dup(0);
        FILE *f = std::fopen(path.c_str(), "r");
        dup2(fileno(f), 0);
        std::fclose(f);
        // Stdio may have read ahead from the old input, and its end-of-file mark persists. Both
        // are cleared so that the next read starts at the new text.
        __fpurge(stdin);
        clearerr(stdin);
    }
    ~Feed()
    {
        dup2(saved, 0);
        close(saved);
        // What the test left unread, such as a second line already in the buffer, must not reach
        // the next reader.
        __fpurge(stdin);
        clearerr(stdin);
    }

private:
    int saved;
};

// The levels 1 and 2 put that many "... " groups before the text, while 0 and 3 print it bare. A
// quiet user prints nothing, as the last row shows for level 1.
TEST(ClientUser, OutputInfoLevels)
{
    struct Case
    {
        char level;
        bool quiet;
        const char *want;
    } cases[] = {
        {'0', false, "text\n"},
        {'1', false, "... text\n"},
        {'2', false, "... ... text\n"},
        {'3', false, "text\n"},
        {'1', true, ""},
    };
    for (const Case &c : cases) {
        ClientUser ui;
        if (c.quiet)
            ui.SetQuiet();
        Capture out(1);
        ui.OutputInfo(c.level, "text");
        EXPECT_EQ(out.Stop(), c.want) << c.level;
    }
}

// Each variable becomes a line of its own and a blank line ends the record. otherOpen is indented
// one group deeper than depotFile, and neither func nor specFormatted is printed.
TEST(ClientUser, OutputStatSkipsFuncAndIndentsOthers)
{
    StrBufDict d;
    d.SetVar("func", "client-FstatInfo");
    d.SetVar("depotFile", "//a/b");
    d.SetVar("otherOpen", "2");
    d.SetVar("specFormatted", "");
    ClientUser ui;
    Capture out(1);
    ui.OutputStat(&d);
    EXPECT_EQ(out.Stop(), "... depotFile //a/b\n... ... otherOpen 2\n\n");
}

TEST(ClientUser, MessageRoutesBySeverity)
{
    ClientUser ui;
    Error info;
    info.Set(MsgServer::SpecNotCorrect);
    Error fail;
    fail.Set(MsgClient::NoMerger);
    // Both descriptors are captured at once, so a message sent to the wrong one would fail both
    // comparisons.
    Capture out(1), err(2);
    ui.Message(&info);
    ui.Message(&fail);
    EXPECT_EQ(out.Stop(), "Specification not corrected -- giving up.\n");
    EXPECT_EQ(err.Stop(), "No merge program specified with $ZVMERGE or $MERGE.\n");
}

TEST(ClientUser, NullUserKeepsOnlyTheError)
{
    // Declared before the user, which is handed its address and must not outlive it.
    Error kept;
    ClientUserNULL ui(&kept);
    Error e;
    e.Set(MsgClient::NoMerger);
    Capture out(1), err(2);
    ui.Message(&e);
    ui.OutputInfo('1', "x");
    EXPECT_EQ(out.Stop(), "");
    EXPECT_EQ(err.Stop(), "");
    EXPECT_TRUE(kept.CheckId(MsgClient::NoMerger));
}

TEST(ClientUser, PromptReadsOneLineAndReportsEof)
{
    ClientUser ui;
    Error e;
    StrBuf answer;
    {
        // Only the first line is the answer. The braces end the feed before the next one begins,
        // and the rest of the input goes with it.
        Feed in("yes\nnext\n");
        Capture out(1);
        ui.Prompt(StrRef("Continue? "), answer, 0, &e);
        EXPECT_EQ(out.Stop(), "Continue? ");
    }
    EXPECT_FALSE(e.Test());
    EXPECT_STREQ(answer.Text(), "yes");
    {
        Feed in("");
        Capture out(1);
        // The longer overload with both flags set: the prompt text does not appear in the output
        // at all.
        ui.Prompt(StrRef("Password: "), answer, 1, 1, &e);
        // Only the line end that closes a hidden answer.
        EXPECT_EQ(out.Stop(), "\n");
    }
    EXPECT_TRUE(e.CheckId(MsgClient::Eof));
    // The yes from the first prompt must not survive as the answer to the second.
    EXPECT_EQ(answer.Length(), 0);
}

TEST(ClientUser, InputDataReadsAllOfStandardInput)
{
    // 100004 bytes in all, with a line break inside and none at the end: the reading must not stop
    // at a line, lose or add anything, or keep the old content.
    std::string big(100000, 'x');
    Feed in(big + "\nend");
    ClientUser ui;
    StrBuf buf("old");
    Error e;
    ui.InputData(&buf, &e);
    EXPECT_EQ(std::string(buf.Text(), buf.Length()), big + "\nend");
}

TEST(ClientUser, ProgressObjects)
{
    ClientUser plain;
    // The plain user offers no progress however large the work is.
    EXPECT_EQ(plain.CreateProgress(1, 1 << 20), nullptr);
    ClientUserProgress ui;
    // For this type 1023 is too little to be worth showing and 1024 is enough.
    EXPECT_EQ(ui.CreateProgress(1, 1023), nullptr);
    ClientProgress *p = ui.CreateProgress(1, 1024);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<ClientProgressText *>(p)->GetProgressType(), 1);
    // Only one progress object may exist at a time, since they would draw over each other on one
    // line. Deleting the first makes room for the next.
    EXPECT_EQ(ui.CreateProgress(2, 4096), nullptr);
    delete p;
    p = ui.CreateProgress(2, 4096);
    EXPECT_NE(p, nullptr);
    delete p;
}

TEST(ClientUser, ProgressTextDrawsPercentAndSpinner)
{
    ClientProgressText p(1);
    Capture out(1);
    StrRef desc("sync");
    p.Description(&desc, 1);
    p.Total(1000);
    p.Update(500);
    p.Update(1000);
    // Five backspaces go over "50% |" before the new figure is drawn, and the sign at the end
    // turns with each update.
    EXPECT_EQ(out.Stop(), "sync 50% |\b\b\b\b\b100% /");

    Capture again(1);
    // With the two updates above these make forty.
    for (int i = 0; i < 38; ++i)
        p.Update(1);
    p.Update(1); // the 41st update reprints the description
    std::string s = again.Stop();
    // The last ten characters are the whole reprinted line: a carriage return, the description,
    // and 0% because 1 of 1000 rounds down to nothing.
    EXPECT_EQ(s.substr(s.size() - 10), "\rsync 0% |");
    Capture end(1);
    // Here 2 reports a failure. One backspace removes just the spinner sign, and the object gives
    // up its claim on the line although it still exists.
    p.Done(2);
    EXPECT_EQ(end.Stop(), "\bfailed!\n");
    EXPECT_FALSE(ClientProgressText::InUse);
}

// The fake tool: writes each argument on a line of its own into the log.
class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = zvtest::MakeTempDir("tool");
        log = dir + "/log";
        tool = dir + "/tool";
        // The script appends, so a test that starts a tool more than once removes the log in
        // between. One argument per line shows how the command was split, and the closing "ran"
        // shows that it ran, and how often. The log path stands unquoted in the script, so the
        // folder's name must hold no blanks or shell signs.
        WriteFile(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + log +
                            "; done\necho ran >> " + log + "\n");
        chmod(tool.c_str(), 0755);
        ui.SetEnviro(&env);
    }

    // Writing the same name again replaces the earlier content. The caller owns the returned
    // object.
    std::unique_ptr<FileSys> MakeFile(const std::string &name, const std::string &text,
                                      FileSysType type = FTYPE_TEXT)
    {
        std::string path = dir + "/" + name;
        WriteFile(path, text);
        std::unique_ptr<FileSys> f(FileSys::Create(type));
        f->Set(StrRef(path.c_str()));
        return f;
    }

    std::string dir, log, tool;
    // Declared before ui, which keeps its address, so that it is destroyed after it.
    Enviro env;
    ClientUser ui;
};

// The .c settings are chosen by the right file's ending, as the left file is l.txt in every row. A
// value without placeholders gets the flags and then both paths appended; with placeholders only
// what the template names is passed. So "%T %leftPath%" leaves the right file out, and "100%%"
// arrives as "100%".
TEST_F(ToolTest, DiffToolChoice)
{
    struct Case
    {
        const char *setting;
        const char *value; // %T stands for the tool's path
        const char *right;
        const char *flags;
        const char *want; // %D stands for the folder
    } cases[] = {
        {"ZVDIFF", "%T", "r.txt", "", "%D/l.txt\n%D/r.txt\nran\n"},
        {"ZVDIFF", "%T", "r.txt", "u", "-u\n%D/l.txt\n%D/r.txt\nran\n"},
        {"ZVDIFF.c", "%T", "r.c", "", "%D/l.txt\n%D/r.c\nran\n"},
        {"DIFF.c", "%T", "r.c", "", "%D/l.txt\n%D/r.c\nran\n"},
        {"ZVDIFF", "%T R=%rightPath% L=%leftPath%", "r.txt", "", "R=%D/r.txt\nL=%D/l.txt\nran\n"},
        // A blank between two signs: not a template, the paths are appended.
        {"ZVDIFF", "%T %a b%", "r.txt", "", "%a\nb%\n%D/l.txt\n%D/r.txt\nran\n"},
        // Names from the server never become shell syntax.
        {"ZVDIFF", "%T %leftPath%", "$(id).txt", "", "%D/l.txt\nran\n"},
        {"ZVDIFF", "%T", "a;id", "", "%D/l.txt\n%D/a;id\nran\n"},
        // A template's placeholder is one argument, quoted in the template or not.
        {"ZVDIFF", "%T %leftPath% %rightPath%", "my file.txt", "",
         "%D/l.txt\n%D/my file.txt\nran\n"},
        {"ZVDIFF", "%T %quote%%leftPath%%quote% %quote%%rightPath%%quote%", "my file.txt", "",
         "%D/l.txt\n%D/my file.txt\nran\n"},
        {"ZVDIFF", "%T \"-R %rightPath%\" %diffFlag%", "my file.txt", "",
         "-R %D/my file.txt\nran\n"},
        {"ZVDIFF", "%T %diffFlag% --x=%rightPath%", "a;id", "u", "-u\n--x=%D/a;id\nran\n"},
        {"ZVDIFF", "%T %rightPath% 100%%", "$(id) `id`.txt", "", "%D/$(id) `id`.txt\n100%\nran\n"},
    };
    auto subst = [](std::string s, const char *key, const std::string &by) {
        // Both keys are two characters long. The search starts over after each replacement, so the
        // inserted text must not contain the key, or the loop would never end.
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, 2, by);
        return s;
    };
    for (const Case &c : cases) {
        // A new one for each row, so that a ZVDIFF.c set for one row is not found in the next.
        Enviro fresh;
        ui.SetEnviro(&fresh);
        fresh.Update(c.setting, subst(c.value, "%T", tool).c_str());
        unlink(log.c_str());
        auto l = MakeFile("l.txt", "a\n");
        auto r = MakeFile(c.right, "b\n");
        Error e;
        // The cast only fits the parameter type; the flags are string literals, so they must not
        // be written to.
        ui.Diff(l.get(), r.get(), 0, const_cast<char *>(c.flags), &e);
        EXPECT_FALSE(e.Test()) << c.value;
        EXPECT_EQ(ReadAll(log), subst(c.want, "%D", dir)) << c.setting << " " << c.value;
    }
}

TEST_F(ToolTest, DiffOfBinaryFilesOnlySaysTheyDiffer)
{
    // The second and third calls of MakeFile matter as a pair: b differs from a and c equals it.
    // Two comparisons but one printed line, so equal files say nothing.
    auto a = MakeFile("a.bin", "one", FTYPE_BINARY);
    auto b = MakeFile("b.bin", "two", FTYPE_BINARY);
    auto c = MakeFile("c.bin", "one", FTYPE_BINARY);
    Error e;
    Capture out(1);
    ui.Diff(a.get(), b.get(), 0, nullptr, &e);
    ui.Diff(a.get(), c.get(), 0, nullptr, &e);
    EXPECT_EQ(out.Stop(), "(... files differ ...)\n");
    EXPECT_FALSE(e.Test());
}

TEST_F(ToolTest, BuiltInDiff)
{
    auto l = MakeFile("l.txt", "a\nb\n");
    auto r = MakeFile("r.txt", "a\nc\n");
    Error e;
    Capture out(1);
    ui.Diff(l.get(), r.get(), 0, nullptr, &e);
    EXPECT_EQ(out.Stop(), "2c2\n< b\n---\n> c\n");
    EXPECT_FALSE(e.Test());
}

// The built-in diff of Unicode files: inputs in another charset than the output's are compared
// in UTF-8, and the output is converted to the output charset when one is set, on standard
// output and through the pager alike.
TEST_F(ToolTest, BuiltInDiffConvertsCharsets)
{
    // The same words in both charsets: é is e9 or c3 a9, ï is ef or c3 af.
    const std::string latin1L = "caf\xe9\n", latin1R = "na\xefve\n";
    const std::string utf8L = "caf\xc3\xa9\n", utf8R = "na\xc3\xafve\n";
    const std::string utf8Diff = "1c1\n< caf\xc3\xa9\n---\n> na\xc3\xafve\n";
    const std::string latin1Diff = "1c1\n< caf\xe9\n---\n> na\xefve\n";
    struct Case
    {
        int fileCharset;
        int outputCharset;
        bool page;
        // A reference to one of the strings above, which therefore have to outlive the table.
        const std::string &want;
    } cases[] = {
        {CharSetApi::ISO8859_1, 0, false, utf8Diff},
        {CharSetApi::ISO8859_1, 0, true, utf8Diff},
        {CharSetApi::ISO8859_1, CharSetApi::ISO8859_1, false, latin1Diff},
        {CharSetApi::UTF_8, CharSetApi::ISO8859_1, false, latin1Diff},
        {CharSetApi::UTF_8, CharSetApi::ISO8859_1, true, latin1Diff},
        {CharSetApi::UTF_8, 0, false, utf8Diff},
    };
    std::string pager = dir + "/pager";
    // Copies the file it is given into the log, so paged output is read from there and not from
    // the captured standard output. It is set for the unpaged rows too, which still have to print
    // directly.
    WriteFile(pager, "#!/bin/sh\ncat \"$1\" >> " + log + "\n");
    chmod(pager.c_str(), 0755);
    env.Update("ZVPAGER", pager.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fileCharset) + " to " + std::to_string(c.outputCharset) +
                     (c.page ? " paged" : ""));
        bool latin = c.fileCharset == CharSetApi::ISO8859_1;
        auto l = MakeFile("l.txt", latin ? latin1L : utf8L, FTYPE_UNICODE);
        auto r = MakeFile("r.txt", latin ? latin1R : utf8R, FTYPE_UNICODE);
        // The type says only that the file is Unicode text; the charset of its bytes has to be set
        // on both objects before the diff.
        l->contentCharSet = r->contentCharSet = c.fileCharset;
        ui.SetOutputCharset(c.outputCharset);
        unlink(log.c_str());
        Error e;
        Capture out(1);
        ui.Diff(l.get(), r.get(), c.page, nullptr, &e);
        std::string shown = out.Stop();
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(c.page ? ReadAll(log) : shown, c.want);
        // The caller's files are left as they were.
        EXPECT_EQ(ReadAll(dir + "/l.txt"), latin ? latin1L : utf8L);
    }
}

TEST_F(ToolTest, MergeAndEdit)
{
    auto base = MakeFile("base", "");
    auto theirs = MakeFile("theirs", "");
    auto yours = MakeFile("yours.c", "");
    auto result = MakeFile("result", "");
    Error e;
    ui.Merge(base.get(), theirs.get(), yours.get(), result.get(), &e);
    // With neither variable set there is nothing to run, and the merge ends in an error.
    EXPECT_TRUE(e.CheckId(MsgClient::NoMerger));

    // The error of the first merge would otherwise still be set when the next one is checked.
    e.Clear();
    // Yours is the only file that ends in .c, so its name picks the setting. The tool gets base,
    // theirs, yours and result in that order.
    env.Update("ZVMERGE.c", tool.c_str());
    ui.Merge(base.get(), theirs.get(), yours.get(), result.get(), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(ReadAll(log),
              dir + "/base\n" + dir + "/theirs\n" + dir + "/yours.c\n" + dir + "/result\nran\n");

    // A merge template gets each path as one argument too.
    unlink(log.c_str());
    auto spaced = MakeFile("your file.c", "");
    env.Update("ZVMERGE.c", (tool + " %quote%%yourPath%%quote% %resultPath%").c_str());
    ui.Merge(base.get(), theirs.get(), spaced.get(), result.get(), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(ReadAll(log), dir + "/your file.c\n" + dir + "/result\nran\n");

    unlink(log.c_str());
    env.Update("ZVEDITOR", tool.c_str());
    auto form = MakeFile("form", "x");
    // Marked for deletion on purpose: Edit has to clear the mark, so that the form is still there
    // when the server's reply arrives.
    form->SetDeleteOnClose();
    ui.Edit(form.get(), &e);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(ReadAll(log), dir + "/form\nran\n");
    EXPECT_EQ(form->deleteOnClose, 0);

    auto bin = MakeFile("bin", "x", FTYPE_BINARY);
    ui.Edit(bin.get(), &e);
    EXPECT_TRUE(e.CheckId(MsgClient::CantEdit));
}

TEST_F(ToolTest, EditedFormKeptOrDeletedByReply)
{
    // A program that succeeds without touching the file, so only the reply decides what becomes of
    // the form.
    env.Update("ZVEDITOR", "true");
    struct Case
    {
        const ErrorId &reply;
        bool kept;
    } cases[] = {
        {MsgServer::ErrorInSpec, false},
        {MsgServer::SpecNotCorrect, true},
    };
    for (const Case &c : cases) {
        auto form = MakeFile("form", "x");
        Error e;
        ui.Edit(form.get(), &e);
        Error reply;
        reply.Set(c.reply);
        Capture out(1), err(2);
        // The user remembers the form it edited last. ErrorInSpec lets it be deleted, while
        // SpecNotCorrect means the user gave up, so the file stays and a notice says where the
        // text went.
        ui.Message(&reply);
        std::string said = err.Stop();
        // Edit removed the deletion mark, so a file that is gone here was deleted by the handling
        // of the reply.
        EXPECT_EQ(access((dir + "/form").c_str(), F_OK) == 0, c.kept);
        EXPECT_EQ(said.find("kept due to errors") != std::string::npos, c.kept) << said;
    }
}

} // namespace
