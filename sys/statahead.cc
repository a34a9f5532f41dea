// StatAhead: a queue of paths under one lock. Threads claim them a few at a time, oldest first,
// and mark each made; the taker takes each in turn, statting it itself when no thread has it.
#include "sys/statahead.h"

#include "sys/fileio.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <system_error>

namespace {

// Entries a thread claims at once: few enough that the taker seldom waits for the end of one.
constexpr size_t Batch = 8;
// Paths kept for reuse: about as many as a caller keeps queued.
constexpr size_t MaxSpare = 512;

} // namespace

StatAhead::StatAhead(int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            break; // the ones started serve; with none the taker stats every path itself
        }
    }
}

StatAhead::~StatAhead()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    work.notify_all();
    for (std::thread &t : threads)
        t.join();
}

void StatAhead::Queue(const StrPtr &path, long long ticket, unsigned long long generation)
{
    std::lock_guard<std::mutex> hold(lock);
    std::string text;
    if (!spare.empty()) {
        text = std::move(spare.back());
        spare.pop_back();
    }
    text.assign(path.Text(), static_cast<size_t>(path.Length()));
    entries.emplace_back(std::move(text), ticket, generation);
    ++queued;
}

void StatAhead::Go()
{
    work.notify_all();
}

void StatAhead::DropFront(std::unique_lock<std::mutex> &hold)
{
    Entry &e = entries.front();
    if (e.state.load() == Claimed) {
        waiting = true;
        made.wait(hold, [&e] { return e.state.load() == Made; });
        waiting = false;
    }
    if (spare.size() < MaxSpare)
        spare.push_back(std::move(e.path));
    entries.pop_front();
    if (claimed)
        --claimed;
}

bool StatAhead::Take(long long ticket, const StrPtr &path, FileStatus &status)
{
    std::unique_lock<std::mutex> hold(lock);
    while (!entries.empty() && entries.front().ticket < ticket)
        DropFront(hold);
    if (entries.empty() || entries.front().ticket != ticket)
        return false;
    Entry &e = entries.front();
    if (e.generation != FileSys::TreeGeneration() ||
        e.path.size() != static_cast<size_t>(path.Length()) ||
        e.path.compare(0, e.path.size(), path.Text(), e.path.size())) {
        DropFront(hold);
        return false;
    }
    if (e.state.load() == Waits) {
        // No thread has come to it yet: claimed here (it is the oldest, so no thread has claimed
        // anything), and taken without the lock so that the threads go on with the rest.
        e.state.store(Claimed);
        claimed = 1;
        hold.unlock();
        FileIO::StatPath(e.path.c_str(), e.status);
        hold.lock();
        e.state.store(Made);
    } else {
        if (e.state.load() == Claimed) {
            waiting = true;
            made.wait(hold, [&e] { return e.state.load() == Made; });
            waiting = false;
        }
        ++ahead;
    }
    status = e.status;
    DropFront(hold);
    return true;
}

int StatAhead::Waiting()
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(entries.size());
}

long long StatAhead::Queued()
{
    std::lock_guard<std::mutex> hold(lock);
    return queued;
}

long long StatAhead::Ahead()
{
    std::lock_guard<std::mutex> hold(lock);
    return ahead;
}

void StatAhead::Work()
{
    // Signals are for the thread that runs the command.
    sigset_t mask;
    sigfillset(&mask);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&mask, sync);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);

    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return stop || claimed < entries.size(); });
        if (stop)
            return;
        Entry *batch[Batch];
        size_t n = std::min(Batch, entries.size() - claimed);
        for (size_t i = 0; i < n; ++i) {
            batch[i] = &entries[claimed + i];
            batch[i]->state.store(Claimed);
        }
        claimed += n;
        hold.unlock();
        for (size_t i = 0; i < n; ++i) {
            FileIO::StatPath(batch[i]->path.c_str(), batch[i]->status);
            batch[i]->state.store(Made);
        }
        hold.lock();
        if (waiting)
            made.notify_all();
    }
}
