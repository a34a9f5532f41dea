// End to end against the stand-in server: every handler that looks up an object by a handle name
// is sent a name that holds an object of another kind (a file, a merge, a large value, a progress
// report, the reconcile state). Each is the unknown-handle error on that message, never a call
// into the wrong object.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/clientprogress.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/zvtunable.h"

namespace {

using zvtest::Send;
using zvtest::Vars;

// Every object is made under "skipAdd", the one name the reconcile state can have.
const char *const name = "skipAdd";

// One way to occupy the shared name: the message built by make leaves an object of this kind for
// the next message to run into.
struct Kind
{
    const char *kind;
    nlohmann::json (*make)(const zvtest::Workspace &ws);
};

// The kind strings are matched by text against User::kind, so a spelling that differs would send a
// handler its own kind and the expected error would not come.
const std::vector<Kind> kinds = {
    {"file",
     [](const zvtest::Workspace &ws) {
         return Send("client-OpenFile",
                     {{"path", ws.Path("new")}, {"handle", name}, {"type", "0"}});
     }},
    {"merge",
     [](const zvtest::Workspace &ws) {
         return Send("client-OpenMerge3",
                     {{"path", ws.Path("f")}, {"handle", name}, {"type", "0"}});
     }},
    {"large value",
     [](const zvtest::Workspace &) {
         // Two of the four bytes, as part 0 of 2, so the value is still incomplete and its object
         // is still held when the next message arrives.
         return Send("client-WriteVarPartial", {{"handle", name},
                                                {"data", "ab"},
                                                {"offset", "0"},
                                                {"size", "4"},
                                                {"sequence", "0"},
                                                {"count", "2"}});
     }},
    {"progress",
     [](const zvtest::Workspace &) {
         return Send("client-Progress",
                     {{"handle", name}, {"type", "0"}, {"desc", "d"}, {"total", "5"}});
     }},
    {"reconcile",
     [](const zvtest::Workspace &ws) {
         // No handle is sent, because the reconcile state has a fixed name that the client
         // supplies itself.
         return Send("client-ReconcileEdit", {{"path", ws.Path("f")}, {"confirm", "dm-Edit"}});
     }},
};

struct User
{
    const char *handler;
    const char *kind; // the kind it looks for, never sent to it
    // A list, because a handler may need other messages before it: client-CloseMatch has to have a
    // match opened and written first.
    std::vector<nlohmann::json> (*steps)(const zvtest::Workspace &ws);
};

// Thirteen handlers against five kinds, less each handler's own kind, gives 52 combinations.
const std::vector<User> users = {
    {"client-WriteFile", "file",
     [](const zvtest::Workspace &) {
         return std::vector{Send("client-WriteFile", {{"handle", name}, {"data", "x"}})};
     }},
    {"client-CloseFile", "file",
     [](const zvtest::Workspace &) {
         return std::vector{Send("client-CloseFile", {{"handle", name}, {"commit", ""}})};
     }},
    {"client-AckMatch", "file",
     [](const zvtest::Workspace &) {
         return std::vector{Send("client-AckMatch", {{"handle", name}, {"confirm", "dm-Ack"}})};
     }},
    {"client-WriteFileChunks", "file",
     [](const zvtest::Workspace &ws) {
         return std::vector{
             Send("client-WriteFileChunks", {{"handle", name}, {"path", ws.Path("new")}})};
     }},
    {"client-WriteMerge", "merge",
     [](const zvtest::Workspace &) {
         return std::vector{
             Send("client-WriteMerge", {{"handle", name}, {"data", "x\n"}, {"bits", "15"}})};
     }},
    {"client-CloseMerge", "merge",
     [](const zvtest::Workspace &) {
         return std::vector{Send(
             "client-CloseMerge",
             {{"handle", name}, {"mergeConfirm", "dm-MergeYes"}, {"mergeDecline", "dm-MergeNo"}})};
     }},
    {"client-WriteVarPartial", "large value",
     [](const zvtest::Workspace &) {
         // This continues the value begun by the "large value" kind: "cd" at offset 2 is part 1 of
         // 2 and would complete the four bytes if the name held such a value.
         return std::vector{Send("client-WriteVarPartial", {{"handle", name},
                                                            {"data", "cd"},
                                                            {"offset", "2"},
                                                            {"size", "4"},
                                                            {"sequence", "1"},
                                                            {"count", "2"}})};
     }},
    {"client-ChunkMap", "large value",
     [](const zvtest::Workspace &ws) {
         // The name travels in "chunkMapHandle" here, not in "handle".
         return std::vector{Send("client-ChunkMap", {{"path", ws.Path("f")},
                                                     {"index", "0"},
                                                     {"confirm", "dm-Map"},
                                                     {"chunkMapHandle", name}})};
     }},
    {"client-Progress", "progress",
     [](const zvtest::Workspace &) {
         return std::vector{Send("client-Progress", {{"handle", name}, {"update", "1"}})};
     }},
    {"client-ReconcileEdit", "reconcile",
     [](const zvtest::Workspace &ws) {
         return std::vector{
             Send("client-ReconcileEdit", {{"path", ws.Path("f")}, {"confirm", "dm-Edit"}})};
     }},
    {"client-ReconcileAdd", "reconcile",
     [](const zvtest::Workspace &ws) {
         return std::vector{
             Send("client-ReconcileAdd",
                  {{"dir", ws.root}, {"confirm", "dm-Add"}, {"mapTable0", ws.root + "/..."}})};
     }},
    {"client-ExactMatch", "reconcile",
     [](const zvtest::Workspace &ws) {
         return std::vector{Send("client-ExactMatch", {{"confirm", "dm-Exact"},
                                                       {"digest", "0"},
                                                       {"toFile0", ws.Path("f")},
                                                       {"index0", "0"}})};
     }},
    {"client-CloseMatch", "reconcile",
     [](const zvtest::Workspace &ws) {
         // The match has a handle of its own, "match", so opening and writing it do not collide
         // with the object under test. The refused name is still "skipAdd", the reconcile state
         // that closing the match looks up.
         return std::vector{Send("client-OpenMatch", {{"path", ws.Path("gone")},
                                                      {"handle", "match"},
                                                      {"fromFile", "//depot/gone"},
                                                      {"key", "k"},
                                                      {"toFile0", ws.Path("f")},
                                                      {"index0", "0"}}),
                            Send("client-WriteMatch", {{"handle", "match"}, {"data", "a\n"}}),
                            Send("client-CloseMatch", {{"handle", "match"}})};
     }},
};

// Hands out progress reports, so that a progress handle can be made.
class ProgressUser : public zvtest::FileUser
{
public:
    struct Quiet : ClientProgress
    {
        void Description(const StrPtr *, int) override {}
        void Total(long) override {}
        int Update(long) override { return 0; }
        void Done(int) override {}
    };
    // No pointer is kept here, so the report is left to the caller.
    ClientProgress *CreateProgress(int) override { return new Quiet; }
};

// A client that drops the connection on a fatal error does not wait for the server's end.
struct NoCloseWait
{
    // The tunable is shared by the whole process, so it is set for one scope and the destructor
    // unsets it even when an assertion returns early from the test.
    NoCloseWait() { zvtunable.Set("net.maxclosewait=0"); }
    ~NoCloseWait() { zvtunable.Unset("net.maxclosewait"); }
};

// Looks for a substring in any line, because the refusal may sit inside a longer message or beside
// other errors. An empty list gives false.
bool Holds(const std::vector<std::string> &lines, const std::string &text)
{
    for (auto &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(ClientDispatch, AHandleOfAnotherKindIsNoSuchHandle)
{
    // Declared ahead of the sessions, so it is destroyed after them and the setting still holds
    // while their connections close.
    NoCloseWait quick;
    const std::string refused = std::string(name) + ": no such handle!";
    for (const User &u : users) {
        for (const Kind &k : kinds) {
            // A handler sent its own kind would find a valid object, so that pair has no refusal
            // to check.
            if (std::string(k.kind) == u.kind)
                continue;
            SCOPED_TRACE(std::string(u.handler) + " sent a " + k.kind);
            // A new workspace and session for each pair, so no object or file from one combination
            // can reach the next.
            zvtest::Workspace ws;
            ws.Write("f", "a\n");
            // The object has to be made first; the handler's own messages follow it in the same
            // command, while the name is still taken.
            nlohmann::json steps = nlohmann::json::array({k.make(ws)});
            for (auto &step : u.steps(ws))
                steps.push_back(step);
            zvtest::Session s(nlohmann::json{{"user-c", steps}});
            // The command is run with this user and not through Session::Run, because the
            // "progress" kind needs a user that hands out reports.
            ProgressUser user;
            s.client.Run("c", &user);
            s.Replies(); // the command's messages are dispatched by the end of the connection
            EXPECT_TRUE(Holds(user.errors, refused)) << ::testing::PrintToString(user.errors);
        }
    }
}

// Names the client keeps for itself are looked up the same way.
TEST(ClientDispatch, AFixedNameHoldingAnotherKindIsNoSuchHandle)
{
    NoCloseWait quick;
    zvtest::Workspace ws;
    // The file is opened under the name that client-AltSync looks up for itself; the second
    // message carries no handle at all.
    nlohmann::json steps = {
        Send("client-OpenFile",
             {{"path", ws.Path("new")}, {"handle", "altSyncHandle"}, {"type", "0"}}),
        Send("client-AltSync", {{"altSync", "add"}, {"confirm", "dm-Synced"}}),
    };
    zvtest::Session s(nlohmann::json{{"user-c", steps}}, nlohmann::json::object(),
                      [](Enviro &env, Client &) { env.Update("ZVALTSYNC", "/bin/false"); });
    // Held by reference, not copied, so that errors added while Replies finishes the connection
    // are seen by the check below.
    auto &user = s.Run("c");
    s.Replies();
    EXPECT_TRUE(Holds(user.errors, "altSyncHandle: no such handle!"))
        << ::testing::PrintToString(user.errors);
}

} // namespace
