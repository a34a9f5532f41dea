// ListAhead: a list of folders in walk order under one lock. Threads claim the first one waiting
// while fewer than a window's worth are claimed or made, and list it outside the lock; the taker
// finds its folder by path and drops what the walk has passed.
#include "sys/listahead.h"

#include "support/strbuf.h"
#include "sys/filesys.h"
#include "sys/signaler.h"
#include "sys/workerthreads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Listings made and not yet taken, at most: enough to keep ahead, few enough to hold.
constexpr size_t Window = 64;

} // namespace

ListAhead::ListAhead(int count, int flag) : insertAt(entries.end()), caseFlag(flag)
{
    StartWorkers(threads, count, [this] { Work(); });
}

ListAhead::~ListAhead()
{
    StopWorkers(threads, lock, stop, work);
}

bool ListAhead::List(const char *path, int caseFlag, FolderListing &out)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    DIR *d = fstat(fd, &st) == 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        close(fd);
        return false;
    }
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.names = std::make_unique<StrArray>();
    std::unordered_set<std::string> folders;
    while (dirent *ent = readdir(d)) {
        const char *n = ent->d_name;
        if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])))
            continue;
        out.names->Put()->Set(n);
        if (ent->d_type == DT_DIR)
            folders.emplace(n);
    }
    closedir(d);
    out.names->Sort(caseFlag);
    out.dirs.assign(static_cast<size_t>(out.names->Count()), 0);
    for (int i = 0; !folders.empty() && i < out.names->Count(); ++i)
        out.dirs[static_cast<size_t>(i)] = folders.count(out.names->Get(i)->Text()) != 0;
    return true;
}

void ListAhead::Queue(const StrPtr &path)
{
    std::lock_guard<std::mutex> hold(lock);
    std::string key(path.Text(), static_cast<size_t>(path.Length()));
    if (byPath.count(key))
        return;
    auto at = entries.insert(insertAt, Entry());
    at->path = std::move(key);
    at->generation = FileSys::TreeGeneration();
    byPath.emplace(at->path, at);
    work.notify_one();
}

void ListAhead::Drop(std::unique_lock<std::mutex> &hold, Entries::iterator at)
{
    made.wait(hold, [&] { return at->state != Claimed; });
    if (at->state == Made)
        --busy;
    if (insertAt == at)
        insertAt = std::next(at);
    byPath.erase(at->path);
    entries.erase(at);
}

bool ListAhead::Take(const StrPtr &path, unsigned long long dev, unsigned long long ino,
                     FolderListing &out)
{
    std::unique_lock<std::mutex> hold(lock);
    auto found = byPath.find(std::string(path.Text(), static_cast<size_t>(path.Length())));
    if (found == byPath.end())
        return false; // what this folder holds is queued where the last was
    Entries::iterator at = found->second;
    while (entries.begin() != at)
        Drop(hold, entries.begin()); // passed by the walk: never asked for
    made.wait(hold, [&] { return at->state != Claimed; });
    bool usable = at->state == Made && at->listed && at->generation == FileSys::TreeGeneration() &&
                  at->listing.dev == dev && at->listing.ino == ino;
    if (usable) {
        out = std::move(at->listing);
        ++ahead;
    }
    insertAt = std::next(at);
    Drop(hold, at);
    work.notify_one(); // room in the window
    return usable;
}

long long ListAhead::Ahead()
{
    std::lock_guard<std::mutex> hold(lock);
    return ahead;
}

int ListAhead::Ready()
{
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const Entry &e : entries)
        n += e.state == Made;
    return n;
}

void ListAhead::Work()
{
    Signaler::BlockInWorkerThread();

    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        Entries::iterator at = entries.end();
        work.wait(hold, [&] {
            if (stop)
                return true;
            if (busy >= Window)
                return false;
            for (at = entries.begin(); at != entries.end() && at->state != Waits; ++at) {
            }
            return at != entries.end();
        });
        if (stop)
            return;
        at->state = Claimed; // stays in place until made: the taker drops it only then
        ++busy;
        work.notify_one(); // another thread may take the next
        hold.unlock();
        FolderListing listing;
        bool listed = List(at->path.c_str(), caseFlag, listing);
        hold.lock();
        at->listing = std::move(listing);
        at->listed = listed;
        at->state = Made;
        made.notify_all();
    }
}
