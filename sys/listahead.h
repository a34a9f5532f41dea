// ListAhead: worker threads that list folders queued in the order a walk will ask for them, so
// that a walk of many folders finds each listing made. A listing never goes through a link, and
// is given only for the folder the walk found at that path, in the tree's shape it was queued
// in. Leans on StrArray's sort and FileSys::TreeGeneration.
#pragma once

#include "support/strarray.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// One folder's names (no "." or ".."), sorted as StrArray::Sort sorts them, and for each whether
// the listing said it is a folder; the identity of the folder listed.
struct FolderListing
{
    std::unique_ptr<StrArray> names;
    std::vector<char> dirs;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
};

class ListAhead
{
public:
    // Starts up to that many threads (fewer when the system gives fewer; with none every Take
    // finds nothing). caseFlag is StrArray::Sort's.
    ListAhead(int threads, int caseFlag);
    // Waits for the listings under way; the rest are dropped.
    ~ListAhead();
    ListAhead(const ListAhead &) = delete;
    ListAhead &operator=(const ListAhead &) = delete;

    // Lists path on the calling thread; false when it is not a folder that opens (a link to one
    // is never opened).
    static bool List(const char *path, int caseFlag, FolderListing &out);

    // Queues a folder to be listed: after the one taken last and before those queued earlier
    // that are not taken yet, which is the order of a walk into the folders just found.
    void Queue(const StrPtr &path);
    // The listing of a queued path when it is of the folder with that identity and the tree has
    // kept the generation it was queued in (waits while a thread makes it). The entries queued
    // before it are dropped; a path no thread has come to is dropped too, for the caller to list.
    bool Take(const StrPtr &path, unsigned long long dev, unsigned long long ino,
              FolderListing &out);

    int Threads() const { return static_cast<int>(threads.size()); }
    // Takes that found the listing made; listings made and not taken or dropped yet.
    long long Ahead();
    int Ready();

private:
    enum State
    {
        Waits,
        Claimed,
        Made
    };
    struct Entry
    {
        std::string path;
        unsigned long long generation = 0;
        State state = Waits;
        bool listed = false;
        FolderListing listing;
    };
    using Entries = std::list<Entry>;

    void Work();
    // Removes an entry, with the lock held, once no thread has it.
    void Drop(std::unique_lock<std::mutex> &hold, Entries::iterator at);

    std::mutex lock;
    std::condition_variable work; // entries to claim and room to make them, or stop
    std::condition_variable made; // an entry made
    Entries entries;              // in walk order
    std::unordered_map<std::string, Entries::iterator> byPath;
    Entries::iterator insertAt; // where the next queued entry goes
    size_t busy = 0;            // entries claimed or made: what the window holds
    int caseFlag;
    long long ahead = 0;
    bool stop = false;
    std::vector<std::thread> threads;
};
