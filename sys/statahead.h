// StatAhead: worker threads that take the status of paths queued in the order they will be asked
// for, so that a thread checking one file after another finds each stat already made. Leans on
// FileIO::StatPath.
#pragma once

#include "sys/filesys.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StatAhead
{
public:
    // Starts up to that many threads; fewer when the system gives fewer, and with none every
    // Take stats its path itself.
    explicit StatAhead(int threads);
    // Waits for the stats under way; the rest are dropped.
    ~StatAhead();
    StatAhead(const StatAhead &) = delete;
    StatAhead &operator=(const StatAhead &) = delete;

    // Queues a path under a ticket larger than every earlier one, with the tree's generation
    // its caller looked at it in; Go sets the threads on what was queued since the last call.
    // Queue, Take and Waiting belong to one thread, the taker.
    void Queue(const StrPtr &path, long long ticket,
               unsigned long long generation = FileSys::TreeGeneration());
    void Go();

    // The status queued under the ticket, when the path is the one queued and the tree has kept
    // the generation it was queued in: waits while a thread has it, takes it here when none
    // has. Entries of earlier tickets are dropped.
    bool Take(long long ticket, const StrPtr &path, FileStatus &status);

    // Entries queued and not yet taken or dropped.
    int Waiting();
    int Threads() const { return static_cast<int>(threads.size()); }
    // Paths queued so far, the takes whose status a thread had made, and those of them that
    // waited for the thread to finish it.
    long long Queued();
    long long Ahead();
    long long Waited();

private:
    enum State
    {
        Waits,   // for a thread, or the taker
        Claimed, // a thread has it
        Made
    };
    struct Entry
    {
        Entry(std::string &&p, long long t, unsigned long long g)
            : path(std::move(p)), ticket(t), generation(g)
        {
        }
        std::string path;
        long long ticket;
        unsigned long long generation;
        std::atomic<int> state{Waits};
        FileStatus status;
    };

    void Work();
    // Drops the entries the taker is done with, each once no thread has it.
    void DropPassed();
    // Waits, with the lock held, until a thread has made the entry.
    void AwaitMade(std::unique_lock<std::mutex> &hold, Entry &e);

    // Only the taker changes the queue's shape, under the lock, so it reads the queue without;
    // an entry goes from Waits to Claimed once, for a thread or for the taker.
    std::mutex lock;
    std::condition_variable work;   // entries to claim, or stop
    std::condition_variable made;   // a thread's batch made, while the taker waits
    std::deque<Entry> entries;      // oldest first; entries stay in place while others come and go
    std::vector<std::string> spare; // the paths of dropped entries, for new ones to reuse
    size_t claimed = 0;             // the threads have looked at the entries before this
    size_t passed = 0;              // the taker is done with the entries before this
    long long queued = 0;
    long long ahead = 0;
    long long waited = 0;
    bool waiting = false;
    bool stop = false;
    std::vector<std::thread> threads;
};
