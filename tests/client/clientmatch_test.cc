// End to end against the stand-in server: a file gone from the workspace is paired with the new
// file of the same digest, or with the candidate sharing the most lines with the server's
// content, on the handler's thread or on up to 32 comparison threads, never twice in one
// exchange and never outside the permitted paths.
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientmatch.h"
#include "client/reconcilehandle.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

using zvtest::Send;
using zvtest::Vars;

// Lines "<tag>0\n" to "<tag><n-1>\n".
std::string Lines(const std::string &tag, int n, int from = 0)
{
    std::string out;
    for (int i = from; i < from + n; ++i)
        out += tag + std::to_string(i) + "\n";
    return out;
}

struct Candidate
{
    std::string index;
    std::string path;
};

Vars CandidateVars(const std::vector<Candidate> &candidates)
{
    Vars v;
    for (size_t i = 0; i < candidates.size(); ++i) {
        v.push_back({"index" + std::to_string(i), candidates[i].index});
        v.push_back({"toFile" + std::to_string(i), candidates[i].path});
    }
    return v;
}

Vars With(Vars vars, const Vars &more)
{
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// One content match: the server's content for the missing file, then the acknowledgement.
void ContentMatch(nlohmann::json &steps, const std::string &tempPath, const std::string &content,
                  const std::vector<Candidate> &candidates, const Vars &extra,
                  const std::string &key = "k1")
{
    Vars open = {
        {"path", tempPath}, {"handle", "match"}, {"fromFile", "//depot/gone"}, {"key", key}};
    steps.push_back(Send("client-OpenMatch", With(With(open, CandidateVars(candidates)), extra)));
    steps.push_back(Send("client-WriteMatch", {{"handle", "match"}, {"data", content}}));
    steps.push_back(Send("client-CloseMatch", {{"handle", "match"}}));
    steps.push_back(Send("client-AckMatch", {{"handle", "match"}, {"confirm", "dm-Matched"}}));
}

void ExactMatch(nlohmann::json &steps, const std::string &digest,
                const std::vector<Candidate> &candidates, const Vars &extra = {})
{
    Vars v = {{"confirm", "dm-Exact"}};
    if (!digest.empty())
        v.push_back({"digest", digest});
    steps.push_back(Send("client-ExactMatch", With(With(v, CandidateVars(candidates)), extra)));
}

nlohmann::json Commands(const nlohmann::json &steps)
{
    nlohmann::json commands = nlohmann::json::object();
    commands["user-reconcile"] = steps;
    return commands;
}

std::string VarOf(const zvtest::RecordedMessage &m, const std::string &name)
{
    const std::string *v = m.Get(name);
    return v ? *v : "<none>";
}

// The chosen candidate of a reply as "index toFile lower/upper", or "-" without one.
std::string Choice(const zvtest::RecordedMessage &m)
{
    if (!m.Get("toFile"))
        return "-";
    std::string out = VarOf(m, "index") + " " + VarOf(m, "toFile");
    if (m.Get("lower"))
        out += " " + VarOf(m, "lower") + "/" + VarOf(m, "upper");
    return out;
}

std::vector<std::string> Choices(const std::vector<zvtest::RecordedMessage> &replies)
{
    std::vector<std::string> out;
    for (auto &m : replies)
        out.push_back(m.func + " " + Choice(m));
    return out;
}

// MD5 of "hello\nworld\n" (md5sum).
const std::string helloWorldMd5 = "0F723AE7F9BF07744445E93AC5595156";

TEST(ClientMatch, ThreadCountAndBounds)
{
    StrRef zero("0"), one("1"), four("4"), hundred("100"), minus("-3");
    EXPECT_EQ(clientMatchThreads(nullptr), 1);
    EXPECT_EQ(clientMatchThreads(&zero), 0);
    EXPECT_EQ(clientMatchThreads(&one), 1);
    EXPECT_EQ(clientMatchThreads(&four), 4);
    EXPECT_EQ(clientMatchThreads(&hundred), 32);
    EXPECT_LT(clientMatchThreads(&minus), 2);

    struct
    {
        long long lines;
        const char *matchlines;
        long long lower, upper;
    } cases[] = {
        {10, nullptr, 0, 0},
        {10, "0", 0, 0},
        {10, "50", 5, 20},
        {10, "100", 10, 10},
        {10, "250", 10, 10},                  // clamped to 100
        {10, "-5", 0, 1000},                  // clamped to 1
        {30000000, "50", 15000000, 60000000}, // lines × 100 beyond 32 bits
    };
    for (auto &c : cases) {
        StrRef m(c.matchlines ? c.matchlines : "");
        ClientMatchBounds b = clientMatchBounds(c.lines, c.matchlines ? &m : nullptr);
        EXPECT_EQ(b.lower, c.lower) << c.lines << " " << (c.matchlines ? c.matchlines : "-");
        EXPECT_EQ(b.upper, c.upper) << c.lines << " " << (c.matchlines ? c.matchlines : "-");
    }

    EXPECT_TRUE(clientMatchAccepted(5, 10, 50));
    EXPECT_FALSE(clientMatchAccepted(4, 10, 50));
    EXPECT_FALSE(clientMatchAccepted(0, 0, 0)); // no division by zero
    EXPECT_TRUE(clientMatchAccepted(30000000, 30000000, 100));
}

// Indexes that differ only above the low 32 bits are different indexes.
TEST(ClientMatch, MatchedIndexesCompareByValue)
{
    ReconcileHandle h;
    Error e;
    h.AddMatched(1LL << 32, &e);
    h.AddMatched(0, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_TRUE(h.IsMatched(0));
    EXPECT_TRUE(h.IsMatched(1LL << 32));
    EXPECT_FALSE(h.IsMatched(1));
    EXPECT_FALSE(h.IsMatched(-(1LL << 32)));
    EXPECT_FALSE(h.IsMatched(0x7fffffffLL + 1));
}

// Moved and edited: the candidate sharing most lines wins, whatever the thread count; threads 0,
// 1 or none compare in the handler's thread, 100 runs at most 32 at once.
TEST(ClientMatch, ContentMatchOnThreads)
{
    zvtest::Workspace ws;
    std::string base = Lines("line", 20);
    std::vector<Candidate> candidates;
    for (int i = 0; i < 40; ++i) {
        std::string rel = "new" + std::to_string(i);
        // Candidate 23 is the moved file with one line edited; the others share a few lines.
        std::string content = i == 23 ? Lines("line", 10) + "edited\n" + Lines("line", 9, 11)
                                      : Lines("line", i % 5) + Lines("other", 30);
        ws.Write(rel, content);
        candidates.push_back({std::to_string(100 + i), ws.Path(rel)});
    }

    struct
    {
        const char *threads;
        int started; // comparison threads started
        int peak;    // most at once
    } cases[] = {{nullptr, 0, 0}, {"0", 0, 0}, {"1", 0, 0}, {"4", 40, 4}, {"100", 40, 32}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.threads ? c.threads : "absent");
        nlohmann::json steps = nlohmann::json::array();
        Vars extra;
        if (c.threads)
            extra.push_back({"threads", c.threads});
        ContentMatch(steps, ws.Path("gone"), base, candidates, extra);
        zvtest::Session s(Commands(steps));
        auto &user = s.Run("reconcile");
        ClientMatchRun run = clientLastMatchRun();
        auto replies = s.Replies();
        EXPECT_EQ(Choices(replies["reconcile"]),
                  std::vector<std::string>{"dm-Matched 123 " + ws.Path("new23") + " 19/20"});
        EXPECT_EQ(VarOf(replies["reconcile"][0], "fromFile"), "//depot/gone");
        EXPECT_EQ(VarOf(replies["reconcile"][0], "key"), "k1");
        EXPECT_EQ(run.started, c.started);
        EXPECT_EQ(run.peak, c.peak);
        EXPECT_TRUE(user.errors.empty());
    }
}

// With "matchlines" 50 and a base of 10 lines only candidates of 5 to 20 lines are compared.
TEST(ClientMatch, SizeFilterByLineCounts)
{
    zvtest::Workspace ws;
    std::string base = Lines("b", 10);
    ws.Write("twentyone", base + Lines("x", 11)); // all 10 shared, but 21 lines
    ws.Write("twenty", Lines("b", 9) + Lines("x", 11));
    ws.Write("four", Lines("b", 4));
    ws.Write("five", Lines("b", 3) + "x\ny\n");
    std::vector<Candidate> big = {{"0", ws.Path("twentyone")}, {"1", ws.Path("twenty")}};
    std::vector<Candidate> small = {{"0", ws.Path("four")}, {"1", ws.Path("five")}};

    struct
    {
        std::vector<Candidate> candidates;
        const char *matchlines;
        std::string choice;
    } cases[] = {
        {big, "50", "1 " + ws.Path("twenty") + " 9/10"},
        {big, nullptr, "0 " + ws.Path("twentyone") + " 10/10"},
        {small, "50", "1 " + ws.Path("five") + " 3/10"},
        {small, nullptr, "0 " + ws.Path("four") + " 4/10"},
    };
    for (auto &c : cases) {
        for (const char *threads : {"0", "8"}) {
            SCOPED_TRACE(c.choice + " threads " + threads);
            nlohmann::json steps = nlohmann::json::array();
            Vars extra = {{"threads", threads}};
            if (c.matchlines)
                extra.push_back({"matchlines", c.matchlines});
            ContentMatch(steps, ws.Path("gone"), base, c.candidates, extra);
            zvtest::Session s(Commands(steps));
            s.Run("reconcile");
            auto replies = s.Replies();
            EXPECT_EQ(Choices(replies["reconcile"]),
                      std::vector<std::string>{"dm-Matched " + c.choice});
        }
    }
}

// Equal best counts: the lower candidate position wins, with and without threads; a path listed
// twice is compared once; nothing in common gives no candidate.
TEST(ClientMatch, TiesDuplicatesAndNoMatch)
{
    zvtest::Workspace ws;
    std::string base = Lines("b", 10);
    // The second has more to read, so its thread tends to finish last.
    ws.Write("first", Lines("b", 6));
    ws.Write("second", Lines("b", 6) + Lines("x", 5000));
    ws.Write("third", Lines("b", 6));
    ws.Write("unrelated", Lines("x", 10));
    std::vector<Candidate> tie = {{"9", ws.Path("unrelated")},
                                  {"7", ws.Path("second")},
                                  {"3", ws.Path("first")},
                                  {"1", ws.Path("third")}};
    std::vector<Candidate> twice = {
        {"5", ws.Path("first")}, {"6", ws.Path("first")}, {"8", ws.Path("unrelated")}};
    std::vector<Candidate> none = {{"8", ws.Path("unrelated")}};

    for (const char *threads : {"0", "3", "32"}) {
        SCOPED_TRACE(threads);
        nlohmann::json steps = nlohmann::json::array();
        ContentMatch(steps, ws.Path("gone"), base, tie, {{"threads", threads}});
        ContentMatch(steps, ws.Path("gone"), base, twice, {{"threads", threads}});
        ContentMatch(steps, ws.Path("gone"), base, none, {{"threads", threads}});
        zvtest::Session s(Commands(steps));
        s.Run("reconcile");
        ClientMatchRun last = clientLastMatchRun();
        auto replies = s.Replies();
        EXPECT_EQ(Choices(replies["reconcile"]),
                  (std::vector<std::string>{"dm-Matched 7 " + ws.Path("second") + " 6/10",
                                            "dm-Matched 5 " + ws.Path("first") + " 6/10",
                                            "dm-Matched -"}));
        EXPECT_EQ(VarOf(replies["reconcile"][2], "fromFile"), "//depot/gone");
        EXPECT_EQ(last.started, std::string(threads) == "0" ? 0 : 1);
    }

    // The duplicate is left out before any comparison: two threads for three candidates.
    nlohmann::json steps = nlohmann::json::array();
    ContentMatch(steps, ws.Path("gone"), base, twice, {{"threads", "4"}});
    zvtest::Session s(Commands(steps));
    s.Run("reconcile");
    EXPECT_EQ(clientLastMatchRun().started, 2);
}

// A candidate paired by an exact match, or by an acknowledged content match reaching
// "matchlines", is not offered again in the exchange; one below the threshold is.
TEST(ClientMatch, MatchedIndexIsSkippedLater)
{
    zvtest::Workspace ws;
    std::string base = Lines("b", 10);
    ws.Write("same", "hello\nworld\n");
    ws.Write("close", Lines("b", 9));                   // 9 of 10
    ws.Write("weaker", Lines("b", 4) + Lines("x", 6));  // 4 of 10
    ws.Write("weakest", Lines("b", 2) + Lines("x", 8)); // 2 of 10
    std::string high = std::to_string(1LL << 32);       // equal to 0 in its low 32 bits

    nlohmann::json steps = nlohmann::json::array();
    ExactMatch(steps, helloWorldMd5, {{high, ws.Path("same")}});
    // Index 0 is not index 2^32: still offered.
    ContentMatch(steps, ws.Path("gone"), base, {{high, ws.Path("same")}, {"0", ws.Path("close")}},
                 {{"matchlines", "80"}});
    // 9/10 reached 80%: index 0 is now taken; 4/10 stays below 80%, so index 1 is offered again.
    ContentMatch(steps, ws.Path("gone"), base,
                 {{"0", ws.Path("close")}, {"1", ws.Path("weaker")}, {"2", ws.Path("weakest")}},
                 {{"matchlines", "80"}, {"threads", "2"}});
    ContentMatch(steps, ws.Path("gone"), base,
                 {{"0", ws.Path("close")}, {"1", ws.Path("weaker")}, {"2", ws.Path("weakest")}},
                 {{"matchlines", "80"}});
    // An exact match skips an index taken by a content match.
    ExactMatch(steps, helloWorldMd5, {{"0", ws.Path("same")}, {"3", ws.Path("same")}});
    zvtest::Session s(Commands(steps));
    auto &user = s.Run("reconcile");
    auto replies = s.Replies();
    EXPECT_EQ(Choices(replies["reconcile"]),
              (std::vector<std::string>{"dm-Exact " + high + " " + ws.Path("same"),
                                        "dm-Matched 0 " + ws.Path("close") + " 9/10",
                                        "dm-Matched 1 " + ws.Path("weaker") + " 4/10",
                                        "dm-Matched 1 " + ws.Path("weaker") + " 4/10",
                                        "dm-Exact 3 " + ws.Path("same")}));
    EXPECT_TRUE(user.errors.empty());
}

// The digest match: the first candidate of the digest, of the right kind, that exists.
TEST(ClientMatch, ExactMatch)
{
    zvtest::Workspace ws;
    ws.Write("a", "other\n");
    ws.Write("b", "hello\nworld\n");
    ws.Write("c", "hello\nworld\n");
    std::string link = ws.Path("link");
    ASSERT_EQ(symlink("b", link.c_str()), 0);
    std::vector<Candidate> all = {
        {"0", ws.Path("missing")}, {"1", ws.Path("a")}, {"2", ws.Path("b")}, {"3", ws.Path("c")}};
    std::string lower = "0f723ae7f9bf07744445e93ac5595156";

    struct
    {
        const char *name;
        std::string digest;
        std::vector<Candidate> candidates;
        Vars extra;
        std::string choice;
    } cases[] = {
        {"first equal", helloWorldMd5, all, {}, "2 " + ws.Path("b")},
        {"lower-case digest", lower, all, {}, "-"},
        {"no digest", "", all, {}, "-"},
        {"no candidates", helloWorldMd5, {}, {}, "-"},
        {"link for a text type",
         helloWorldMd5,
         {{"0", link}, {"1", ws.Path("c")}},
         {},
         "1 " + ws.Path("c")},
        {"file for a link type", helloWorldMd5, {{"0", ws.Path("b")}}, {{"type", "4"}}, "-"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json steps = nlohmann::json::array();
        ExactMatch(steps, c.digest, c.candidates, c.extra);
        zvtest::Session s(Commands(steps));
        auto &user = s.Run("reconcile");
        auto replies = s.Replies();
        EXPECT_EQ(Choices(replies["reconcile"]), std::vector<std::string>{"dm-Exact " + c.choice});
        EXPECT_TRUE(user.errors.empty());
    }
}

// Candidates outside the client path, or the settings files, are never read for the server.
TEST(ClientMatch, CandidatesPassThePathChecks)
{
    zvtest::Workspace ws;
    zvtest::Workspace outside;
    ws.Write("a", Lines("x", 10));
    ws.Write("tmp/keep", "");
    outside.Write("b", "hello\nworld\n");
    outside.Write("c", Lines("b", 10));
    std::string tickets = zvtest::TestHome() + "/.zvtickets";
    std::ofstream(tickets) << Lines("b", 10);

    nlohmann::json steps = nlohmann::json::array();
    ExactMatch(steps, helloWorldMd5, {{"0", outside.Path("b")}});
    ContentMatch(steps, ws.Path("gone"), Lines("b", 10),
                 {{"0", outside.Path("c")}, {"1", tickets}, {"2", ws.Path("a")}}, {});
    zvtest::Session s(Commands(steps), nlohmann::json::object(), [&](Enviro &env, Client &) {
        env.Update("ZVCLIENTPATH", ws.root.c_str());
        env.Update("TEMP", ws.Path("tmp").c_str()); // the temporary path passes
    });
    auto &user = s.Run("reconcile");
    auto replies = s.Replies();
    EXPECT_EQ(Choices(replies["reconcile"]),
              (std::vector<std::string>{"dm-Exact -", "dm-Matched -"}));
    ASSERT_EQ(user.errors.size(), 3u);
    EXPECT_NE(user.errors[0].find("is not inside permitted filesystem path"), std::string::npos);
    EXPECT_NE(user.errors[1].find("is not inside permitted filesystem path"), std::string::npos);
    EXPECT_NE(user.errors[2].find("is protected by"), std::string::npos);
}

// Without "fromFile" the open fails and the acknowledgement stops the command; a close without
// an open's match variables is refused.
TEST(ClientMatch, IncompleteRequests)
{
    zvtest::Workspace ws;
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back(Send("client-OpenMatch", {{"path", ws.Path("gone")},
                                              {"handle", "match"},
                                              {"key", "k"},
                                              {"toFile0", ws.Path("a")},
                                              {"index0", "0"}}));
    steps.push_back(Send("client-WriteMatch", {{"handle", "match"}, {"data", "x\n"}}));
    steps.push_back(Send("client-CloseMatch", {{"handle", "match"}}));
    steps.push_back(Send("client-AckMatch", {{"handle", "match"}, {"confirm", "dm-Matched"}}));
    zvtest::Session s(Commands(steps));
    auto &user = s.Run("reconcile");
    auto replies = s.Replies();
    EXPECT_TRUE(replies["reconcile"].empty());
    ASSERT_FALSE(user.errors.empty());
    EXPECT_NE(user.errors[0].find("Required parameter 'fromFile' not set!"), std::string::npos);
    EXPECT_NE(user.errors.back().find("fromFile/key"), std::string::npos);
}

// Content that arrives damaged is compared with nothing, but still acknowledged, so the server
// hears of the missing file and the command goes on.
TEST(ClientMatch, DamagedContentIsAcknowledgedWithoutCandidate)
{
    zvtest::Workspace ws;
    ws.Write("a", "one\n");
    nlohmann::json steps = nlohmann::json::array();
    steps.push_back(Send("client-OpenMatch", {{"path", ws.Path("gone")},
                                              {"handle", "match"},
                                              {"fromFile", "//depot/g"},
                                              {"key", "k"},
                                              {"toFile0", ws.Path("a")},
                                              {"index0", "0"},
                                              {"digest", helloWorldMd5}}));
    steps.push_back(Send("client-WriteMatch", {{"handle", "match"}, {"data", "one\n"}}));
    steps.push_back(Send("client-CloseMatch", {{"handle", "match"}, {"commit", ""}}));
    steps.push_back(Send("client-AckMatch", {{"handle", "match"}, {"confirm", "dm-Matched"}}));
    steps.push_back(Send("client-Ack", {{"handle", "x"}, {"confirm", "dm-After"}}));
    zvtest::Session s(Commands(steps));
    auto &user = s.Run("reconcile");
    auto replies = s.Replies();
    EXPECT_EQ(Choices(replies["reconcile"]),
              (std::vector<std::string>{"dm-Matched -", "dm-After -"}));
    ASSERT_EQ(user.errors.size(), 1u);
    EXPECT_NE(user.errors[0].find(helloWorldMd5), std::string::npos) << user.errors[0];
}

} // namespace
