// StatAhead: worker threads that take the status of paths queued in the order they will be asked
// for, so that a thread checking one file after another finds each stat already made. Leans on
// FileIO::StatPath.
#pragma once

#include "sys/filesys.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StatAhead
{
public:
    // Starts up to that many threads (at least one is asked for); fewer when the system gives
    // fewer, none at all leaving every Take to the caller.
    explicit StatAhead(int threads);
    // Waits for the stats under way; the rest are dropped.
    ~StatAhead();
    StatAhead(const StatAhead &) = delete;
    StatAhead &operator=(const StatAhead &) = delete;

    // Queues a path under a ticket larger than every earlier one; Go sets the threads on what
    // was queued since the last call.
    void Queue(const StrPtr &path, long long ticket);
    void Go();

    // The status queued under the ticket, when the path is the one queued: waits while a thread
    // takes it, takes it here when none has begun. Entries of earlier tickets are dropped.
    bool Take(long long ticket, const StrPtr &path, FileStatus &status);

    // Entries queued and not yet taken or dropped.
    int Waiting();
    int Threads() const { return static_cast<int>(threads.size()); }
    // Paths queued so far, and the takes whose status a thread had made.
    long long Queued();
    long long Ahead();

private:
    enum State
    {
        Waits,
        Running,
        Done
    };
    struct Entry
    {
        std::string path;
        long long ticket;
        State state;
        FileStatus status;
    };

    void Work();
    // Drops the oldest entry once no thread holds it.
    void DropFront(std::unique_lock<std::mutex> &hold);

    std::mutex lock;
    std::condition_variable work; // entries to begin, or stop
    std::condition_variable done; // an entry made, while the caller waits
    std::deque<Entry> entries;    // oldest first; references stay valid while others are added
    size_t begun = 0;             // entries before this have been begun
    long long queued = 0;
    long long ahead = 0;
    bool waiting = false;
    bool stop = false;
    std::vector<std::thread> threads;
};
