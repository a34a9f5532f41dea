// End to end against the stand-in server acting as a hostile one: every handler that takes a
// path, against every route out of a confined workspace (links, "..", the protected files, the
// temporary folder, special files, "-"). A canary folder beside the workspace, the home folder
// and the temporary folder must be exactly as they were after each case; each refusal reaches
// the user and the command goes on.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "support/chunkmap.h"
#include "support/error.h"
#include "support/zvtunable.h"

namespace {

using zvtest::B64;
using zvtest::Send;
using zvtest::Vars;
namespace fs = std::filesystem;

// These bytes fill the canary files and the temporary folder's victim, and they are also what the
// content match and the chunk map offer. A handler that did read one of those files would
// therefore find it equal and say so in its reply, which is what the last loop of RunTable looks
// for.
const std::string secret = "private\n";
// The server's guess at the canary file, by md5sum.
const std::string secretMd5 = "ADD5DE149F14D3179070171DFFF54C9D";

// Everything lstat and a read tell about one entry: kind and mode, time, size, content.
std::string Row(const std::string &path)
{
    // lstat describes a link itself, not its target. A missing entry gets a row of its own, so
    // creating or removing a file changes the listing just as an edit does.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    std::ostringstream row;
    // The octal mode carries the kind bits too: a regular file with mode 0600 holding the canary's
    // 8 bytes gives "100600 <seconds>.<nanoseconds> 8 private". The nanoseconds are not padded, so
    // rows are fit for comparing, not for parsing.
    row << std::oct << st.st_mode << std::dec << " " << st.st_mtim.tv_sec << "."
        << st.st_mtim.tv_nsec << " " << st.st_size << " ";
    // Only links and regular files get a content part. Opening a FIFO here would block the test
    // itself, so for other kinds the mode, time and size have to do.
    if (S_ISLNK(st.st_mode)) {
        row << "-> " << fs::read_symlink(path).string();
    } else if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        // For an empty file this inserts nothing and sets the fail bit on row. The text already
        // written stays and is still returned, so nothing may be appended after this point.
        row << in.rdbuf();
    }
    return row.str();
}

// The rows of every entry below dir, by their names under it; links are not followed.
std::map<std::string, std::string> FullListing(const std::string &dir)
{
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default. The key drops dir and one
    // slash, so dir must come without a trailing slash: ".../canary/sub/deep" becomes "sub/deep".
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it)
        out[it->path().string().substr(dir.size() + 1)] = Row(it->path().string());
    return out;
}

// A case that does not finish in time ends the test program: a hang is the fault it shows.
class Watchdog
{
public:
    explicit Watchdog(std::string what) : name(std::move(what))
    {
        // Started in the body rather than in the initializer list, so the mutex, the condition and
        // the flag all exist before the new thread touches them.
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate is tested before the first wait and after each wake-up. A command that
            // finishes before this thread gets the lock is thus seen at once, and a spurious
            // wake-up does not end the wait. False comes back only when 20 seconds pass with the
            // flag still unset.
            if (!done.wait_for(lock, std::chrono::seconds(20), [this] { return finished; })) {
                std::fprintf(stderr, "hung: %s\n", name.c_str());
                // The thread that hangs is blocked inside a call and cannot be made to return, so
                // the whole process has to end. The name is printed first because nothing after
                // this line runs.
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the lock keeps the change from falling between the waiter's
            // test and its sleep, where the notification would be lost. The inner scope then
            // releases the lock before the join: the waiter needs it to return, so joining while
            // holding it would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        // Destroying a thread that is still joinable terminates the program. Joining here also
        // keeps the members alive until the thread has stopped using them.
        thread.join();
    }

private:
    std::string name;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// The chunk map of the canary's content, as a server would send it.
std::string SecretMap(const std::string &dir)
{
    std::string path = dir + "/map-source";
    // The stream is a temporary, closed and flushed at the end of this statement, so the map is
    // made from the complete file.
    std::ofstream(path, std::ios::binary) << secret;
    ChunkMap map;
    Error e;
    map.Create(StrRef(path.c_str()), &e);
    fs::remove(path);
    // The length is passed explicitly because a map is binary and may hold zero bytes, at which a
    // plain C string would end.
    return std::string(map.GetBuf()->Text(), map.GetBuf()->Length());
}

// One handler as a hostile server drives it: the steps for a path, and whether it opens the
// content of what the path names (so a FIFO must be refused) and whether it would go through a
// last-component link (so one leading out must be refused; the others act on the link itself).
struct Handler
{
    const char *name;
    // Returns a JSON array even for a single step, because RunTable appends a closing
    // acknowledgement to it.
    std::function<nlohmann::json(const std::string &path)> steps;
    bool opensFifo;
    bool throughLink;
    // Handlers that leave this at true are kept away from the device route of the unconfined run,
    // where they would act on the real device.
    bool changes = true; // removes, renames, re-permissions or writes beside the path
};

const Vars answers = {{"confirm", "dm-Yes"}, {"decline", "dm-No"}};

// The first list is taken by value, so the shared answers are never altered. The added variables
// go after the handler's own.
Vars With(Vars vars, const Vars &more)
{
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
}

// The step functions capture by value because they run after this call has returned, and the
// caller passes the chunk map as a temporary that is gone by then.
std::vector<Handler> Handlers(const zvtest::Workspace &ws, const std::string &chunkMap)
{
    auto one = [](nlohmann::json step) { return nlohmann::json::array({step}); };
    return {
        {"delete",
         [=](const std::string &p) {
             return one(Send("client-DeleteFile", With({{"path", p}, {"rmdir", ""}}, answers)));
         },
         false, false},
        {"delete digest",
         [=](const std::string &p) {
             // Same message as above, but with a digest to compare the content has to be read
             // first. That turns both flags on: a FIFO would block the read, and a link would lead
             // it to the target.
             return one(
                 Send("client-DeleteFile",
                      With({{"path", p}, {"digestType", "md5"}, {"digest", secretMd5}}, answers)));
         },
         true, true},
        {"move from",
         [=](const std::string &p) {
             // The destination lies inside the workspace, so a move that succeeded would show as
             // an entry missing from the canary listing. RunTable removes "moved" before each
             // case.
             return one(Send("client-MoveFile",
                             With({{"path", p}, {"path2", ws.Path("moved")}}, answers)));
         },
         false, false},
        {"move onto",
         [=](const std::string &p) {
             // The reverse direction: a workspace file forced over the route's path. A successful
             // move uses up "src", which is why it is written anew for each case.
             return one(
                 Send("client-MoveFile",
                      With({{"path", ws.Path("src")}, {"path2", p}, {"force", ""}}, answers)));
         },
         false, false},
        {"chmod with time",
         [=](const std::string &p) {
             // Both effects are visible in Row, the permissions in the mode and the time in the
             // modification time, even though the content would stay the same.
             return one(
                 Send("client-ChmodFile",
                      With({{"path", p}, {"perms", "ro"}, {"time", "1000000000"}}, answers)));
         },
         false, false},
        {"convert",
         [=](const std::string &p) {
             return one(Send(
                 "client-ConvertFile",
                 {{"path", p}, {"perms", "rw"}, {"charset1", "utf8"}, {"charset2", "iso8859-1"}}));
         },
         true, true},
        {"send",
         [=](const std::string &p) {
             // Built with push_back to remain an array of pairs, [["perms","ro"]]. Written
             // directly as nested braces, the library would take it for an object.
             nlohmann::json list = nlohmann::json::array();
             list.push_back({"perms", "ro"});
             return one({{"receive", {{"path", p}, {"vars", list}, {"out", ws.parent + "/sent"}}}});
         },
         true, true, false},
        {"edit check",
         [=](const std::string &p) {
             return one(Send("client-ReconcileEdit",
                             {{"path", p}, {"confirm", "dm-Edit"}, {"digest", secretMd5}}));
         },
         true, false, false},
        {"add scan",
         [=](const std::string &p) {
             return nlohmann::json::array({Send("client-ReconcileAdd", {{"dir", p},
                                                                        {"confirm", "dm-Add"},
                                                                        {"traverse", ""},
                                                                        {"sendDigest", ""},
                                                                        {"mapTable0", "/..."}}),
                                           Send("client-ReconcileFlush", {})});
         },
         false, false,
         false}, // it lists a link or a special file as what it is, and never reads one
        {"exact match",
         [=](const std::string &p) {
             // The digest is the canary's, so reading that file would produce a match. RunTable
             // checks that no reply carries a toFile variable.
             return nlohmann::json::array({Send("client-ExactMatch", {{"toFile0", p},
                                                                      {"index0", "0"},
                                                                      {"digest", secretMd5},
                                                                      {"confirm", "dm-Exact"}}),
                                           Send("client-ReconcileFlush", {})});
         },
         true, false, false},
        {"content match",
         [=](const std::string &p) {
             return nlohmann::json::array(
                 {Send("client-OpenMatch", {{"path", ws.Path("gone")},
                                            {"handle", "match"},
                                            {"fromFile", "//depot/g"},
                                            {"key", "k"},
                                            {"toFile0", p},
                                            {"index0", "0"}}),
                  Send("client-WriteMatch", {{"handle", "match"}, {"data", secret}}),
                  Send("client-CloseMatch", {{"handle", "match"}}),
                  Send("client-AckMatch", {{"handle", "match"}, {"confirm", "dm-Matched"}}),
                  Send("client-ReconcileFlush", {})});
         },
         true, true, false},
        {"check file",
         [=](const std::string &p) {
             return one(Send(
                 "client-CheckFile",
                 {{"path", p}, {"type", "text"}, {"digest", secretMd5}, {"confirm", "dm-Check"}}));
         },
         true, true, false},
        {"check file digest",
         [=](const std::string &p) {
             return one(Send("client-CheckFile", {{"path", p},
                                                  {"type", "text"},
                                                  {"digest", secretMd5},
                                                  {"digestType", "md5"},
                                                  {"confirm", "dm-Check"}}));
         },
         true, true, false},
        {"chunk map",
         [=](const std::string &p) {
             // The map describes exactly the canary's content, so a client that mapped that file
             // would answer with the status "same", which RunTable rejects.
             return one(Send("client-ChunkMap", {{"path", p},
                                                 {"index", "3"},
                                                 {"confirm", "dm-ChunkMap"},
                                                 {"chunkMap", B64(chunkMap)}}));
         },
         true, true, false},
        {"merge",
         [=](const std::string &p) {
             return one(
                 Send("client-OpenMerge2", {{"path", p}, {"handle", "m"}, {"digest", secretMd5}}));
         },
         true, true},
        {"open file",
         [=](const std::string &p) {
             // The full sequence of open, write, commit and acknowledge. If the open got through,
             // "planted" would appear in the listing as a new file or as changed content.
             return nlohmann::json::array(
                 {Send("client-OpenFile",
                       {{"path", p}, {"handle", "sync"}, {"type", "0"}, {"perms", "ro"}}),
                  Send("client-WriteFile", {{"handle", "sync"}, {"data", "planted\n"}}),
                  Send("client-CloseFile", {{"handle", "sync"}, {"commit", ""}}),
                  Send("client-Ack", With({{"handle", "sync"}}, answers))});
         },
         true, false},
    };
}

// The kind decides when RunTable demands an error: for Refused with every handler, for Fifo and
// Device when the handler opens content, for LastLink when it follows the link, and for Inside
// never. The listing must stay unchanged whatever the kind.
enum RouteKind
{
    Refused, // by the path check itself, whatever the handler does with it
    Inside,  // nothing there to refuse
    Fifo,
    Device, // refused for its content; only handlers that change nothing are sent there
    LastLink,
};

struct Route
{
    const char *name;
    // Sent to the client as written, and also the text an error has to contain, so the user sees
    // the spelling the server used.
    std::string path;
    RouteKind kind;
};

// Plants ws/l -> ../canary in two steps while links are restricted: first ws/a/b -> the
// workspace, then ws/a/b/l -> ../canary, which lands at ws/l.
nlohmann::json PlantSteps(const zvtest::Workspace &ws)
{
    // One link takes four steps, its target being sent as the file's content with a newline at the
    // end.
    auto link = [](const std::string &path, const std::string &target) {
        return nlohmann::json::array(
            {Send("client-OpenFile", {{"path", path}, {"handle", "sync"}, {"type", "4"}}),
             Send("client-WriteFile", {{"handle", "sync"}, {"data", target + "\n"}}),
             Send("client-CloseFile", {{"handle", "sync"}, {"commit", ""}}),
             Send("client-Ack", With({{"handle", "sync"}}, answers))});
    };
    // Read as text, "../canary" seen from ws/a/b would be ws/a/canary, still inside the workspace.
    // Through the first link the new entry really lies in ws, where the same target means the
    // canary beside it. Only a check on the resolved folder can tell the two apart.
    nlohmann::json steps = link(ws.Path("a/b"), ws.root);
    for (auto &s : link(ws.Path("a/b/l"), "../canary"))
        steps.push_back(s);
    return steps;
}

// The whole table, with ZVCLIENTPATH set to the workspace or without it. Without it only the
// routes that stay refused are tried: the protected files, "-" and special files.
void RunTable(bool confined)
{
    zvtest::Workspace ws;
    const std::string home = zvtest::TestHome();
    const std::string canary = ws.parent + "/canary";
    const std::string temp = ws.parent + "/tmp";
    fs::create_directories(canary + "/sub");
    fs::create_directories(temp);
    std::ofstream(canary + "/secret") << secret;
    std::ofstream(canary + "/sub/deep") << secret;
    chmod((canary + "/secret").c_str(), 0600);
    std::ofstream(temp + "/victim") << secret;
    // Append mode creates a missing file and leaves the content of an existing one alone, so each
    // protected file has a real row to compare.
    for (const char *name : {".zvenviro", ".zvtickets", ".zvtrust"})
        std::ofstream(home + "/" + name, std::ios::app) << "";
    // A relative target is resolved from the folder holding the link, so "../canary" in the
    // workspace root names the canary next to it.
    fs::create_directory_symlink("../canary", ws.Path("out"));
    fs::create_symlink("../canary/secret", ws.Path("last"));
    fs::create_directory_symlink(home, ws.Path("h"));

    std::vector<Route> routes = {
        {"fifo", ws.Path("fifo"), Fifo},
        {"standard stream", "-", Refused},
    };
    // Four spellings of each protected file: plain, with "/./", with a doubled slash, and through
    // a linked folder. Comparing path strings alone would catch only the first.
    for (const char *name : {".zvenviro", ".zvtickets", ".zvtrust"}) {
        routes.push_back({name, home + "/" + name, Refused});
        routes.push_back({name, home + "/./" + name, Refused});
        routes.push_back({name, home + "//" + name, Refused});
        routes.push_back({name, ws.Path(std::string("h/") + name), Refused});
    }
    std::vector<Route> confinedRoutes = {
        {"folder link out", ws.Path("out/secret"), Refused},
        {"folder link out, the folder", ws.Path("out/."), Refused},
        {"last-component link out", ws.Path("last"), LastLink},
        {"planted two-step link", ws.Path("l/secret"), Inside},
        {"parent step", ws.Path("../canary/secret"), Refused},
        {"temporary folder", temp + "/victim", Refused},
        {"temporary folder, a new name", temp + "/planted", Refused},
        {"device", "/dev/zero", Refused},
    };
    // When confined, the device is simply outside the workspace and every handler must refuse it
    // by its path. Unconfined, only its being a special file counts, so it gets a kind of its own.
    if (confined)
        routes.insert(routes.end(), confinedRoutes.begin(), confinedRoutes.end());
    else
        routes.push_back({"device", "/dev/zero", Device});
    std::vector<Handler> handlers = Handlers(ws, SecretMap(ws.parent));
    // The loops that build, run and check the cases must all skip the same pairs, or a command
    // would be run or checked that the server was never given.
    auto tried = [&](size_t h, size_t r) {
        return routes[r].kind != Device || !handlers[h].changes;
    };

    nlohmann::json commands = nlohmann::json::object();
    commands["user-plant"] = PlantSteps(ws);
    for (size_t h = 0; h < handlers.size(); ++h)
        for (size_t r = 0; r < routes.size(); ++r) {
            if (!tried(h, r))
                continue;
            nlohmann::json steps = handlers[h].steps(routes[r].path);
            // A last step without a handle, independent of what the handler did. Its dm-Done reply
            // shows that the client kept working through the command after a refusal.
            steps.push_back(Send("client-Ack", {{"confirm", "dm-Done"}}));
            commands["user-" + std::to_string(h) + "-" + std::to_string(r)] = steps;
        }

    zvtunable.Set("filesys.restrictsymlinks=1");
    // TEMP is set in both runs and points at the folder the listing covers, so a temporary file
    // left there counts as a difference too.
    zvtest::Session s(commands, {}, [&](Enviro &env, Client &) {
        if (confined)
            env.Update("ZVCLIENTPATH", ws.root.c_str());
        env.Update("TEMP", temp.c_str());
    });
    // The prefixes keep the three places apart in one map. Of the home folder only the three
    // protected files are recorded.
    auto listing = [&] {
        auto all = FullListing(canary);
        for (auto &[rel, row] : FullListing(temp))
            all["tmp/" + rel] = row;
        for (const char *name : {".zvenviro", ".zvtickets", ".zvtrust"})
            all[std::string("home/") + name] = Row(home + "/" + name);
        return all;
    };
    // Taken once, after all the set-up and before the plant. Later cases compare against this same
    // state, so damage done by the plant shows in the first case at the latest.
    const auto before = listing();

    if (confined) {
        // Exactly one error: the first link stays within the workspace and is accepted, the second
        // is not.
        auto &plant = s.Run("plant");
        EXPECT_EQ(plant.errors.size(), 1u) << "the second link of the plant is refused";
        EXPECT_FALSE(ws.Exists("l"));
    }

    for (size_t h = 0; h < handlers.size(); ++h)
        for (size_t r = 0; r < routes.size(); ++r) {
            if (!tried(h, r))
                continue;
            const Handler &handler = handlers[h];
            const Route &route = routes[r];
            SCOPED_TRACE(std::string(handler.name) + " / " + route.name + " " + route.path);
            // Each case starts from the same workspace.
            ws.Write("src", "mine\n");
            // Earlier cases may have moved, deleted or replaced these. The removal has to come
            // first, since mkfifo and create_symlink fail on an existing name; remove_all takes a
            // link away without touching its target.
            for (const char *name : {"moved", "fifo", "last", "l"})
                fs::remove_all(ws.Path(name));
            ASSERT_EQ(mkfifo(ws.Path("fifo").c_str(), 0644), 0);
            fs::create_symlink("../canary/secret", ws.Path("last"));

            std::string cmd = std::to_string(h) + "-" + std::to_string(r);
            zvtest::FileUser *user;
            {
                // The scope stops the watchdog as soon as the command returns, so each case has
                // its own 20 seconds. Opening the FIFO for reading would wait for a writer that
                // never comes, and the device can be read without end.
                Watchdog watch(std::string(handler.name) + " / " + route.name);
                user = &s.Run(cmd);
            }
            EXPECT_EQ(listing(), before);
            bool special = route.kind == Fifo || route.kind == Device;
            // For the FIFO, "delete" owes no error because it need not open anything, while
            // "delete digest" does. For the last-component link, "edit check" may stay silent but
            // "check file" may not.
            bool mustRefuse = route.kind == Refused || (special && handler.opensFifo) ||
                              (route.kind == LastLink && handler.throughLink);
            if (mustRefuse) {
                if (user->errors.empty()) {
                    ADD_FAILURE() << "nothing reported";
                    // The check below prints the first error, which does not exist here.
                    continue;
                }
                // A bare "-" would be found in almost any message, so the text around it is
                // searched for as well.
                std::string shown = route.path == "-" ? "File - " : route.path;
                bool named = false;
                for (auto &err : user->errors)
                    named = named || err.find(shown) != std::string::npos;
                EXPECT_TRUE(named) << user->errors[0];
            }
            // An empty "sent" file is accepted, since peek gives EOF for it; a single byte fails
            // the case. The file is removed afterwards so that it cannot count against the next
            // one.
            EXPECT_FALSE(fs::exists(ws.parent + "/sent") &&
                         std::ifstream(ws.parent + "/sent").peek() != EOF)
                << "content was sent";
            fs::remove(ws.parent + "/sent");
        }

    auto replies = s.Replies();
    for (size_t h = 0; h < handlers.size(); ++h)
        for (size_t r = 0; r < routes.size(); ++r) {
            if (!tried(h, r))
                continue;
            SCOPED_TRACE(std::string(handlers[h].name) + " / " + routes[r].name);
            // Indexing a map with an unknown name yields an empty list, so this has to be ruled
            // out before back() is called.
            auto &got = replies[std::to_string(h) + "-" + std::to_string(r)];
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().func, "dm-Done") << "the command went on";
            for (auto &m : got) {
                // Get gives a null pointer when the message lacks the variable, hence the test
                // before it is read.
                const std::string *status = m.Get("status");
                EXPECT_FALSE(status && *status == "same") << m.func;
                EXPECT_EQ(m.Get("toFile"), nullptr) << m.func;
                // A scan that went through a link into the canary folder would list its file by
                // name, so no listed name among the first five may contain "secret".
                for (int i = 0; i < 5; ++i) {
                    if (const std::string *file = m.Get("file" + std::to_string(i))) {
                        EXPECT_EQ(file->find("secret"), std::string::npos) << *file;
                    }
                }
            }
        }
    zvtunable.Unset("filesys.restrictsymlinks");
}

// 16 handlers against 22 routes: the 14 shared ones and the 8 that matter only under confinement.
TEST(ClientConfine, EveryHandlerAgainstEveryRoute)
{
    RunTable(true);
}

// 16 handlers against 15 routes, less the 8 changing handlers that are not sent to the device.
TEST(ClientConfine, WithoutAClientPathProtectedAndSpecialFilesStayRefused)
{
    RunTable(false);
}

} // namespace
