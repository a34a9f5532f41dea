// The content merges without a server: block sequences split into base, theirs and a result
// with marker lines, the chunk counts and suggestions, the dialogues with a scripted user, and
// the decisions applied to a temporary workspace. Digests are checked against Python's hashlib.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientmerge.h"
#include "client/clientmerge3.h"
#include "client/clientuser.h"
#include "client/workspace_helper.h"
#include "msgs/msgsubsystem.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "sys/filesys.h"

namespace {

namespace fs = std::filesystem;

// Digests by hashlib.md5(...).hexdigest().upper().
const std::string md5Hello = "B1946AC92492D2347C6235B4D2611184";
const std::string md5World = "591785B794601E212B260E25925636FD";
const std::string md5Empty = "D41D8CD98F00B204E9800998ECF8427E";

// Answers prompts from a script and keeps what it was asked and told.
class ScriptedUser : public ClientUser
{
public:
    using ClientUser::Diff;
    using ClientUser::Edit;
    using ClientUser::Help;
    using ClientUser::Prompt;
    // Records the prompt before it looks for an answer, so a prompt that fails still shows up in
    // the expected list. The using declarations above keep the base class overloads visible, which
    // overriding one of them by name would otherwise hide.
    void Prompt(const StrPtr &msg, StrBuf &rsp, int, int, Error *e) override
    {
        prompts.emplace_back(msg.Text());
        // A script that runs out ends the dialogue with an error instead of repeating answers, so
        // a test with too few answers stops rather than looping. The cases with a failed prompt
        // rely on this.
        if (next >= answers.size()) {
            e->Set(MsgClientEof());
            return;
        }
        // Each prompt, menu or confirmation, uses up one answer, so the scripts must list them in
        // the order they are asked.
        rsp.Set(answers[next++].c_str());
    }
    void Message(Error *e) override
    {
        StrBuf s;
        e->Fmt(s, EF_PLAIN);
        messages.emplace_back(s.Text());
    }
    // Keeps only the first line of the help text, which is enough to tell the two-way options from
    // the three-way ones.
    void Help(const char *const *help) override { helps.emplace_back(help[0]); }
    void Edit(FileSys *f, Error *e) override
    {
        edits.emplace_back(f->Path()->Text());
        // Without an editor the edit is only recorded and the file stays as it is; calling an
        // empty std::function would throw.
        if (editor)
            editor(f, e);
    }
    void Diff(FileSys *a, FileSys *b, int, char *, Error *) override
    {
        diffs.emplace_back(a->Path()->Text(), b->Path()->Text());
    }

    static const ErrorId &MsgClientEof()
    {
        // Static, because callers receive a reference that must stay valid after the return.
        static const ErrorId eof = {ErrorOf(ES_CLIENT, 999, E_FAILED, 0, 0), "EOF"};
        return eof;
    }

    std::vector<std::string> answers;
    size_t next = 0;
    std::vector<std::string> prompts, messages, helps, edits;
    std::vector<std::pair<std::string, std::string>> diffs;
    std::function<void(FileSys *, Error *)> editor;
};

using Blocks = std::vector<std::pair<int, std::string>>;

// Reads through a handle of its own, so the result is what is on disk. A failed read gives a
// marker text, which keeps an unreadable file distinct from an empty one; the explicit length
// keeps zero bytes.
std::string ReadPath(const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef(path.c_str()));
    Error e;
    StrBuf buf;
    f->ReadFile(&buf, &e);
    return e.Test() ? std::string("<unreadable>") : std::string(buf.Text(), buf.Length());
}

// A merge of the blocks into ws/f, closed and ready for a decision.
struct Merge3
{
    // Yours exists twice here: as the blocks that carry yours, and as the workspace file filled
    // from the last parameter. They are independent, so a test that looks at the workspace file
    // afterwards must pass a text that agrees with its blocks. Kind 1 merges with a base, kind 2
    // without one.
    Merge3(ScriptedUser &ui, const zvtest::Workspace &ws, const Blocks &blocks,
           bool showAll = false, MergeType kind = 1, const std::string &yours = "")
        : path(ws.Path("f"))
    {
        ws.Write("f", yours);
        merge.reset(ClientMerge::Create(&ui, FTYPE_TEXT, FTYPE_TEXT, kind));
        // Show-all and the names are set before the blocks arrive, since both shape the marker
        // lines in the result.
        if (showAll)
            merge->SetShowAll();
        StrRef b("base#1"), t("theirs#2"), y("yours");
        merge->SetNames(&b, &t, &y);
        StrRef p(path.c_str());
        Error e;
        merge->Open(&p, &e, nullptr, 0);
        EXPECT_FALSE(e.Test());
        for (auto &[bits, data] : blocks) {
            StrBuf sel;
            // Write takes the block's selector as decimal text, so 15 is sent as the string "15".
            sel << bits;
            StrRef d(data.c_str(), static_cast<int>(data.size()));
            // The blocks share one error object, so a failure in any of them is still there for
            // the check after Close.
            merge->Write(&d, &sel, &e);
        }
        merge->Close(&e);
        EXPECT_FALSE(e.Test());
    }
    std::string Result() const { return ReadPath(merge->GetResultFile()->Path()->Text()); }
    std::string Base() const { return ReadPath(merge->GetBaseFile()->Path()->Text()); }
    std::string Theirs() const { return ReadPath(merge->GetTheirFile()->Path()->Text()); }

    std::string path;
    std::unique_ptr<ClientMerge> merge;
};

// One block sequence with what it must produce: the chunk counts, the three texts, and the status
// of AutoResolve for the force values 0, 1 and 2.
struct BlockCase
{
    const char *name;
    // The number is a set of bits: 1 puts the text into base, 2 into theirs, 4 into yours, and 16
    // marks a part of a conflict. So 15 is common text, 10 (8+2) is only theirs, 12 (8+4) only
    // yours, 14 the same change in both, and 17, 26 and 28 are the base, theirs and yours parts of
    // one conflict.
    Blocks blocks;
    bool showAll;
    // A conflict counts once, although it arrives as three blocks, and adds nothing to the other
    // three counts.
    int yours, theirs, both, conflicts;
    const char *result;
    const char *base;
    const char *theirText;
    // Statuses, as the dialogue cases show them: 0 quit, 1 skip, 2 accept merged, 3 accept edited,
    // 4 accept theirs, 5 accept yours.
    MergeStatus force0, force1, force2;
};

// Force 0 takes a merge without conflicts, force 1 takes a file only if one side changed or both
// made the same change, and force 2 also takes a result with markers, as status 3. With 12 and 10
// blocks apart, that gives 2, 1, 2; with a conflict 1, 1, 3.
TEST(ClientMerge3, BlockSequences)
{
    // Marker lines must start on a new line, so "B" without a newline becomes "B\n" in the result,
    // while the base keeps the exact bytes, "a\nBc". With show-all, adjacent changes share one
    // closing line: the 14 and 12 blocks give a BOTH and a YOURS section and then a single "<<<<"
    // before the next common block.
    std::vector<BlockCase> cases = {
        {"yours and theirs apart",
         {{15, "a\n"}, {12, "Y\n"}, {15, "b\n"}, {10, "T\n"}, {15, "c\n"}},
         false,
         1,
         1,
         0,
         0,
         "a\nY\nb\nT\nc\n",
         "a\nb\nc\n",
         "a\nb\nT\nc\n",
         2,
         1,
         2},
        {"a conflict",
         {{15, "a\n"}, {17, "B\n"}, {26, "T\n"}, {28, "Y\n"}, {15, "c\n"}},
         false,
         0,
         0,
         0,
         1,
         "a\n>>>> ORIGINAL base#1\nB\n==== THEIRS theirs#2\nT\n==== YOURS yours\nY\n<<<<\nc\n",
         "a\nB\nc\n",
         "a\nT\nc\n",
         1,
         1,
         3},
        {"blocks without a final newline",
         {{15, "a\n"}, {17, "B"}, {26, "T"}, {28, "Y"}, {15, "c"}},
         false,
         0,
         0,
         0,
         1,
         "a\n>>>> ORIGINAL base#1\nB\n==== THEIRS theirs#2\nT\n==== YOURS yours\nY\n<<<<\nc",
         "a\nBc",
         "a\nTc",
         1,
         1,
         3},
        {"a file that begins with a conflict",
         {{17, "B\n"}, {26, "T\n"}, {28, "Y\n"}, {15, "c\n"}},
         false,
         0,
         0,
         0,
         1,
         ">>>> ORIGINAL base#1\nB\n==== THEIRS theirs#2\nT\n==== YOURS yours\nY\n<<<<\nc\n",
         "B\nc\n",
         "T\nc\n",
         1,
         1,
         3},
        {"a file that begins with your change",
         {{12, "Y\n"}, {15, "b\n"}, {10, "T\n"}},
         false,
         1,
         1,
         0,
         0,
         "Y\nb\nT\n",
         "b\n",
         "b\nT\n",
         2,
         1,
         2},
        {"only theirs changed",
         {{15, "a\n"}, {10, "T\n"}, {15, "c\n"}},
         false,
         0,
         1,
         0,
         0,
         "a\nT\nc\n",
         "a\nc\n",
         "a\nT\nc\n",
         4,
         4,
         4},
        {"only yours changed",
         {{15, "a\n"}, {12, "Y\n"}},
         false,
         1,
         0,
         0,
         0,
         "a\nY\n",
         "a\n",
         "a\n",
         5,
         5,
         5},
        {"the same change in both",
         {{15, "a\n"}, {14, "S\n"}, {15, "c\n"}},
         false,
         0,
         0,
         1,
         0,
         "a\nS\nc\n",
         "a\nc\n",
         "a\nS\nc\n",
         4,
         4,
         4},
        {"show-all marks every change",
         {{15, "a\n"}, {10, "T\n"}, {15, "b\n"}, {14, "S\n"}, {12, "Y\n"}, {15, "c\n"}},
         true,
         1,
         1,
         1,
         0,
         "a\n==== THEIRS theirs#2\nT\n<<<<\nb\n==== BOTH theirs#2 yours\nS\n"
         "==== YOURS yours\nY\n<<<<\nc\n",
         "a\nb\nc\n",
         "a\nT\nb\nS\nc\n",
         1,
         1,
         3},
        {"show-all with a conflict keeps its base text",
         {{15, "a\n"}, {17, "B\n"}, {26, "T\n"}, {28, "Y\n"}, {15, "c\n"}},
         true,
         0,
         0,
         0,
         1,
         "a\n>>>> ORIGINAL base#1\nB\n==== THEIRS theirs#2\nT\n==== YOURS yours\nY\n<<<<\nc\n",
         "a\nB\nc\n",
         "a\nT\nc\n",
         1,
         1,
         3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::Workspace ws;
        ScriptedUser ui;
        Merge3 m(ui, ws, c.blocks, c.showAll);
        EXPECT_EQ(m.merge->GetYourChunks(), c.yours);
        EXPECT_EQ(m.merge->GetTheirChunks(), c.theirs);
        EXPECT_EQ(m.merge->GetBothChunks(), c.both);
        EXPECT_EQ(m.merge->GetConflictChunks(), c.conflicts);
        EXPECT_EQ(m.Result(), c.result);
        EXPECT_EQ(m.Base(), c.base);
        EXPECT_EQ(m.Theirs(), c.theirText);
        // The three calls run on the same merge, so a decision must not change what the next one
        // sees.
        EXPECT_EQ(m.merge->AutoResolve(0), c.force0);
        EXPECT_EQ(m.merge->AutoResolve(1), c.force1);
        EXPECT_EQ(m.merge->AutoResolve(2), c.force2);
        // Show-all leaves markers even with no conflict, so such a result has no merged digest and
        // cannot be accepted as it is. This holds for the table because each show-all case
        // contains a change.
        bool marked = c.conflicts || c.showAll;
        EXPECT_EQ(m.merge->GetMergeDigest() == nullptr, marked);
        EXPECT_EQ(m.merge->IsAcceptable(), marked ? 0 : 1);
    }
}

TEST(ClientMerge3, DigestsAndCountMessage)
{
    zvtest::Workspace ws;
    ScriptedUser ui;
    // Theirs "hello\n", yours "world\n", merged "hello\n" + "world\n" is not asked for: the
    // merged digest of a conflict-free merge is that of the result file.
    Merge3 m(ui, ws, {{10, "hello\n"}, {12, "world\n"}});
    EXPECT_EQ(m.merge->GetTheirDigest()->Text(), md5Hello);
    // The workspace file is empty in this test, so this digest can only come from the blocks that
    // carry yours.
    EXPECT_EQ(m.merge->GetYourDigest()->Text(), md5World);
    // Stops the test on null, because the pointer is dereferenced below.
    ASSERT_NE(m.merge->GetMergeDigest(), nullptr);
    StrBuf resultDigest;
    Error e;
    m.merge->GetResultFile()->Digest(&resultDigest, &e);
    EXPECT_EQ(std::string(m.merge->GetMergeDigest()->Text()), resultDigest.Text());
    EXPECT_EQ(m.merge->DetectResolve(), 2);
    // Called for the count line it prints; the status is covered by the block sequences.
    m.merge->AutoResolve(0);
    EXPECT_EQ(ui.messages.back(), "Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting");
}

// With no common base, differing sides cannot be merged: the 10 and 12 blocks that would give a
// merged result under kind 1 are skipped here, and only force 2 settles them, by taking theirs.
// Equal sides give theirs at every force.
TEST(ClientMerge3, WithoutBase)
{
    zvtest::Workspace ws;
    ScriptedUser ui;
    Merge3 same(ui, ws, {{15, "a\n"}}, false, 2);
    for (MergeForce f : {0, 1, 2})
        EXPECT_EQ(same.merge->AutoResolve(f), 4);
    EXPECT_EQ(ui.messages.back(), "Diff chunks: 0 between yours and theirs (no common base)");
    Merge3 differ(ui, ws, {{15, "a\n"}, {10, "T\n"}, {12, "Y\n"}}, false, 2);
    EXPECT_EQ(differ.merge->AutoResolve(0), 1);
    EXPECT_EQ(differ.merge->AutoResolve(1), 1);
    EXPECT_EQ(differ.merge->AutoResolve(2), 4);
}

const std::string confirmTheirs = "This overrides your changes: confirm accept (y/n)? ";
const std::string confirmMarkers = "There are still change markers: confirm accept (y/n)? ";
const std::string confirmEdit = "Use 'ae' to indicate original edits: confirm accept merge (y/n)? ";
const std::string badFlag = "Unknown flag.  Try ? for help.";

// The catalog's "[%mergeDefault%]" is an optional part: the default without the brackets.
std::string Prompt3(const char *dflt)
{
    return std::string("Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) ") + dflt + ": ";
}

// Without conflicts: yours is "a\nY\nb\n", theirs "a\nb\nT\n" and the merge "a\nY\nb\nT\n". Both
// sides changed, so the suggestion is am.
const Blocks apart = {{15, "a\n"}, {12, "Y\n"}, {15, "b\n"}, {10, "T\n"}};
// Both sides replace "B\n", so yours is "a\nY\n" and the suggestion is e. One of the edit cases
// writes exactly that text for yours.
const Blocks conflict = {{15, "a\n"}, {17, "B\n"}, {26, "T\n"}, {28, "Y\n"}};

struct DialogueCase
{
    const char *name;
    Blocks blocks;
    std::vector<std::string> answers;
    MergeStatus status;
    std::vector<std::string> prompts; // every prompt, in order
    const char *message;              // the last message, or null for a count line only
};

TEST(ClientMerge3, Dialogue)
{
    // In the confirmed case, "at" asks and "n" returns to the menu; "atx" still counts as at, "x"
    // and an empty answer repeat the question, and "Y" accepts. That makes six prompts for six
    // answers. The menu is stricter with "ss", which is an unknown flag. When a confirmation
    // fails, it is not repeated: the menu comes back once, fails too, and the status is 0.
    std::vector<DialogueCase> cases = {
        {"default accepts merged", apart, {""}, 2, {Prompt3("am")}, nullptr},
        {"a takes the suggestion", apart, {"a"}, 2, {Prompt3("am")}, nullptr},
        {"at with your changes is confirmed",
         apart,
         {"at", "n", "atx", "x", "", "Y"},
         4,
         {Prompt3("am"), confirmTheirs, Prompt3("am"), confirmTheirs, confirmTheirs, confirmTheirs},
         nullptr},
        {"ay", apart, {"ay"}, 5, {Prompt3("am")}, nullptr},
        {"unknown answers",
         apart,
         {"x", "ss", "s"},
         1,
         {Prompt3("am"), Prompt3("am"), Prompt3("am")},
         badFlag.c_str()},
        {"a conflict defaults to edit",
         conflict,
         {"ae", "y"},
         3,
         {Prompt3("e"), confirmMarkers},
         nullptr},
        {"a with a conflict is ae",
         conflict,
         {"a", "n", "s"},
         1,
         {Prompt3("e"), confirmMarkers, Prompt3("e")},
         nullptr},
        {"am over a conflict asks", conflict, {"am", "y"}, 2, {Prompt3("e"), confirmEdit}, nullptr},
        {"at over a conflict asks",
         conflict,
         {"at", "y"},
         4,
         {Prompt3("e"), confirmTheirs},
         nullptr},
        {"a failed prompt quits", apart, {}, 0, {Prompt3("am")}, nullptr},
        {"a failed confirmation asks no more",
         apart,
         {"at"},
         0,
         {Prompt3("am"), confirmTheirs, Prompt3("am")},
         nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::Workspace ws;
        ScriptedUser ui;
        ui.answers = c.answers;
        Merge3 m(ui, ws, c.blocks);
        Error e;
        EXPECT_EQ(m.merge->Resolve(&e), c.status);
        // Comparing the whole list also catches a confirmation that is asked too often or left
        // out.
        EXPECT_EQ(ui.prompts, c.prompts);
        if (c.message) {
            EXPECT_EQ(ui.messages.back(), c.message);
        }
    }
}

TEST(ClientMerge3, DialogueActions)
{
    zvtest::Workspace ws;
    ScriptedUser ui;
    // "?" and "h" both show the help, the four d answers give the four diffs below in that order,
    // and "s" leaves with status 1. No editor is set, so et and ey only record their paths.
    ui.answers = {"?", "h", "d", "dm", "dt", "dy", "et", "ey", "s"};
    Merge3 m(ui, ws, apart);
    Error e;
    EXPECT_EQ(m.merge->Resolve(&e), 1);
    EXPECT_EQ(ui.helps, std::vector<std::string>(2, "Three-way merge options:"));
    std::string yours = m.path, base = m.merge->GetBaseFile()->Path()->Text(),
                theirs = m.merge->GetTheirFile()->Path()->Text(),
                result = m.merge->GetResultFile()->Path()->Text();
    // d compares yours with the result; dm, dt and dy compare the base with the result, theirs and
    // yours.
    std::vector<std::pair<std::string, std::string>> diffs = {
        {yours, result}, {base, result}, {base, theirs}, {base, yours}};
    EXPECT_EQ(ui.diffs, diffs);
    EXPECT_EQ(ui.edits, (std::vector<std::string>{theirs, yours}));
}

// Writes text over the file, as an editor would.
std::function<void(FileSys *, Error *)> EditTo(const std::string &text)
{
    // Captures the text by value, since the function outlives the parameter it was made from.
    return [text](FileSys *f, Error *e) {
        // Writes through a second handle on the same path, so the merge has to notice the change
        // from the file and not from its own object.
        std::unique_ptr<FileSys> w(FileSys::Create(FTYPE_BINARY));
        w->Set(*f->Path());
        w->perms = FPERM_READWRITE;
        StrRef t(text.c_str(), static_cast<int>(text.size()));
        w->WriteFile(&t, e);
    };
}

// After an edit the text is searched for markers again, and that sets the next default. With
// "<<<<" left it stays e, so the empty answer opens the editor a second time and ae still needs a
// confirmation. Without markers it becomes ae and is accepted at once, with status 3 even if the
// text now equals yours.
TEST(ClientMerge3, EditRedetects)
{
    struct Case
    {
        const char *name;
        std::string edited;
        std::vector<std::string> answers;
        std::vector<std::string> prompts;
        MergeStatus status;
    };
    std::vector<Case> cases = {
        {"a marker is left",
         "a\n<<<<\n",
         {"e", "", "ae", "y"},
         {Prompt3("e"), Prompt3("e"), Prompt3("e"), confirmMarkers},
         3},
        {"no marker is left", "a\nmerged\n", {"e", ""}, {Prompt3("e"), Prompt3("ae")}, 3},
        {"made equal to yours", "a\nY\n", {"e", ""}, {Prompt3("e"), Prompt3("ae")}, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::Workspace ws;
        ScriptedUser ui;
        ui.answers = c.answers;
        ui.editor = EditTo(c.edited);
        Merge3 m(ui, ws, conflict);
        Error e;
        EXPECT_EQ(m.merge->Resolve(&e), c.status);
        EXPECT_EQ(ui.prompts, c.prompts);
        EXPECT_EQ(m.merge->IsAcceptable(), c.edited.find("<<<<") == std::string::npos);
    }
}

// Statuses 2 and 3 put the merged text in place and 4 puts theirs there, while 5 and 1 leave the
// workspace file alone.
TEST(ClientMerge3, SelectMovesTheChosenFile)
{
    struct Case
    {
        MergeStatus status;
        const char *content;
    };
    for (Case c : std::vector<Case>{{2, "a\nY\nb\nT\n"},
                                    {3, "a\nY\nb\nT\n"},
                                    {4, "a\nb\nT\n"},
                                    {5, "a\nY\nb\n"},
                                    {1, "a\nY\nb\n"}}) {
        SCOPED_TRACE(c.status);
        zvtest::Workspace ws;
        ScriptedUser ui;
        {
            // The workspace text matches the yours side of the blocks, so the cases that keep
            // yours have a content to compare. The inner scope destroys the merge before the
            // listing, which therefore shows what remains after both Select and the destructor.
            Merge3 m(ui, ws, apart, false, 1, "a\nY\nb\n");
            Error e;
            m.merge->Select(c.status, &e);
            EXPECT_FALSE(e.Test());
            m.merge->Chmod("rw", &e);
            EXPECT_FALSE(e.Test());
            // After the move, yours must still name the workspace path and not the temporary file
            // that was moved there.
            EXPECT_EQ(std::string(m.merge->GetYourFile()->Path()->Text()), m.path);
        }
        // Only the workspace file is left, with the chosen content.
        EXPECT_EQ(zvtest::Listing(ws.root), (std::map<std::string, std::string>{{"f", c.content}}));
    }
}

// A two-way merge of theirs "world\n" over yours "hello\n".
struct Merge2
{
    // A null base digest leaves the merge to compare the files themselves; otherwise the digest is
    // handed over before Open. The type decides whether the dialogue offers editing: text does,
    // binary does not.
    Merge2(ScriptedUser &ui, const zvtest::Workspace &ws, const char *baseDigest,
           const char *theirs = "world\n", FileSysType type = FTYPE_BINARY)
        : path(ws.Path("f"))
    {
        ws.Write("f", "hello\n");
        merge.reset(ClientMerge::Create(&ui, type, type, 0));
        Error e;
        if (baseDigest) {
            StrRef d(baseDigest);
            merge->CopyDigest(&d, &e);
        }
        StrRef p(path.c_str());
        merge->Open(&p, &e, nullptr, 0);
        StrRef data(theirs);
        // There are no selectors in a two-way merge: the whole data is theirs, and yours is the
        // workspace file itself.
        merge->Write(&data, nullptr, &e);
        merge->Close(&e);
        EXPECT_FALSE(e.Test());
    }
    std::string path;
    std::unique_ptr<ClientMerge> merge;
};

// Yours and theirs stay fixed and only the base digest varies. A base equal to yours means only
// theirs changed (4), a base equal to theirs means only yours changed (5), and a base that matches
// neither is a conflict, which is skipped even at force 2.
TEST(ClientMerge2, DigestMode)
{
    struct Case
    {
        const char *name;
        // A reference to one of the digest constants above, which outlive the table.
        const std::string &base;
        int yours, theirs, both, conflicts;
        MergeStatus status;
        const char *dflt;
    };
    std::vector<Case> cases = {
        {"only theirs changed", md5Hello, 0, 1, 0, 0, 4, "at"},
        {"only yours changed", md5World, 1, 0, 0, 0, 5, "ay"},
        {"both changed differently", md5Empty, 0, 0, 0, 1, 1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::Workspace ws;
        ScriptedUser ui;
        Merge2 m(ui, ws, c.base.c_str());
        EXPECT_EQ(m.merge->GetYourDigest()->Text(), md5Hello);
        EXPECT_EQ(m.merge->GetTheirDigest()->Text(), md5World);
        // A two-way merge produces no merged text, so there is no digest for one.
        EXPECT_EQ(m.merge->GetMergeDigest(), nullptr);
        EXPECT_EQ(m.merge->GetYourChunks(), c.yours);
        EXPECT_EQ(m.merge->GetTheirChunks(), c.theirs);
        EXPECT_EQ(m.merge->GetBothChunks(), c.both);
        EXPECT_EQ(m.merge->GetConflictChunks(), c.conflicts);
        for (MergeForce f : {0, 1, 2})
            EXPECT_EQ(m.merge->AutoResolve(f), c.status);
        EXPECT_EQ(ui.messages.back(), "Non-text diff: " + std::to_string(c.yours) + " yours + " +
                                          std::to_string(c.theirs) + " theirs + 0 both + " +
                                          std::to_string(c.conflicts) + " conflicting");
        // An empty answer is the default; with none it is an unknown flag.
        ui.answers = {"", "s"};
        Error e;
        MergeStatus got = m.merge->Resolve(&e);
        EXPECT_EQ(ui.prompts[0], std::string("Accept (at/ay) Skip (s) Help (?) ") + c.dflt + ": ");
        if (*c.dflt) {
            EXPECT_EQ(got, c.status);
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(ui.messages.back(), badFlag);
        }
    }
}

// Without a base digest, equal contents count as one change in both and give theirs. Different
// contents are skipped at each force tried here, and the last message depends on the force.
TEST(ClientMerge2, CompareWithoutDigests)
{
    struct Case
    {
        const char *name;
        const char *theirs;
        bool removeYours;
        MergeForce force;
        MergeStatus status;
        const char *message;
    };
    std::vector<Case> cases = {
        {"identical", "hello\n", false, 0, 4,
         "Non-text diff: 0 yours + 0 theirs + 1 both + 0 conflicting"},
        {"different", "world\n", false, 0, 1, "Must resolve manually."},
        {"different, forced", "world\n", false, 2, 1, "Non-text file merge."},
        // A vanished workspace file is not the same as theirs.
        {"yours vanished", "", true, 0, 1, "Must resolve manually."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::Workspace ws;
        ScriptedUser ui;
        Merge2 m(ui, ws, nullptr, c.theirs);
        // The file is removed after Close, so the comparison in AutoResolve is the step that meets
        // the missing file. Theirs is empty in this case, which a careless read of a missing file
        // would match.
        if (c.removeYours)
            fs::remove(m.path);
        EXPECT_EQ(m.merge->AutoResolve(c.force), c.status);
        EXPECT_EQ(ui.messages.back(), c.message);
    }
}

TEST(ClientMerge2, DialogueAndSelect)
{
    zvtest::Workspace ws;
    ScriptedUser ui;
    // The final "at" needs no confirmation because the base digest equals yours, so no local
    // change is lost. One more prompt would find the script empty and fail.
    ui.answers = {"?", "d", "et", "ey", "x", "at"};
    {
        Merge2 m(ui, ws, md5Hello.c_str(), "world\n", FTYPE_TEXT);
        // Taken before Select, which moves this file over the workspace file.
        std::string theirs = m.merge->GetTheirFile()->Path()->Text();
        Error e;
        EXPECT_EQ(m.merge->Resolve(&e), 4);
        EXPECT_EQ(ui.prompts[0], "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) at: ");
        EXPECT_EQ(ui.helps, std::vector<std::string>{"Two-way merge options:"});
        EXPECT_EQ(ui.diffs, (std::vector<std::pair<std::string, std::string>>{{theirs, m.path}}));
        EXPECT_EQ(ui.edits, (std::vector<std::string>{theirs, m.path}));
        EXPECT_EQ(ui.messages.back(), badFlag);
        m.merge->Select(4, &e);
        EXPECT_FALSE(e.Test());
    }
    EXPECT_EQ(zvtest::Listing(ws.root), (std::map<std::string, std::string>{{"f", "world\n"}}));
}

// A failed Select must lose nothing: the error is reported, theirs keeps its content, and the
// folder is untouched.
TEST(ClientMerge2, FailedRenameKeepsBoth)
{
    zvtest::Workspace ws;
    ScriptedUser ui;
    Merge2 m(ui, ws, md5Hello.c_str());
    std::string theirs = m.merge->GetTheirFile()->Path()->Text();
    // The workspace file turned into a folder that is not empty: the rename must fail.
    fs::remove(m.path);
    ws.Write("f/inside", "x\n");
    Error e;
    m.merge->Select(4, &e);
    EXPECT_TRUE(e.Test());
    EXPECT_EQ(ReadPath(theirs), "world\n");
    EXPECT_EQ(ws.Read("f/inside"), "x\n");
    // The handle must still name the temporary file, since the move did not happen and theirs is
    // to be found only there.
    EXPECT_EQ(std::string(m.merge->GetTheirFile()->Path()->Text()), theirs);
}

} // namespace
