// StatAhead: a queue of paths under one lock; threads begin them oldest first, and the caller
// takes each in turn, beginning it itself when it comes first.
#include "sys/statahead.h"

#include "sys/fileio.h"

#include <csignal>
#include <pthread.h>
#include <system_error>

StatAhead::StatAhead(int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            break; // the ones started serve; with none the caller stats every path itself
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

void StatAhead::Queue(const StrPtr &path, long long ticket)
{
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back({std::string(path.Text(), static_cast<size_t>(path.Length())), ticket, Waits,
                       FileStatus()});
    ++queued;
}

void StatAhead::Go()
{
    work.notify_all();
}

void StatAhead::DropFront(std::unique_lock<std::mutex> &hold)
{
    done.wait(hold, [this] { return entries.front().state != Running; });
    entries.pop_front();
    if (begun)
        --begun;
}

bool StatAhead::Take(long long ticket, const StrPtr &path, FileStatus &status)
{
    std::unique_lock<std::mutex> hold(lock);
    waiting = true;
    while (!entries.empty() && entries.front().ticket < ticket)
        DropFront(hold);
    bool found = false;
    if (!entries.empty() && entries.front().ticket == ticket) {
        Entry &e = entries.front();
        found = e.path.size() == static_cast<size_t>(path.Length()) &&
                !e.path.compare(0, e.path.size(), path.Text(), e.path.size());
        if (found && e.state == Waits) {
            // First to it: no thread will begin it now.
            e.state = Running;
            ++begun;
            hold.unlock();
            FileIO::StatPath(e.path.c_str(), e.status);
            hold.lock();
            e.state = Done;
        } else if (found) {
            done.wait(hold, [&e] { return e.state == Done; });
            ++ahead;
        }
        if (found)
            status = e.status;
        DropFront(hold);
    }
    waiting = false;
    return found;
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
        work.wait(hold, [this] { return stop || begun < entries.size(); });
        if (stop)
            return;
        Entry &e = entries[begun++];
        e.state = Running;
        hold.unlock();
        FileStatus status;
        FileIO::StatPath(e.path.c_str(), status);
        hold.lock();
        e.status = status;
        e.state = Done;
        if (waiting)
            done.notify_all();
    }
}
