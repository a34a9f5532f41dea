// StatAhead: a queue of paths under one lock. Threads claim them a few at a time, oldest first,
// and mark each made; the taker takes each in turn without the lock, statting it itself when no
// thread has it, and drops the entries it is done with a batch at a time.
#include "sys/statahead.h"

#include "sys/fileio.h"
#include "sys/signaler.h"
#include "sys/workerthreads.h"

#include <algorithm>

namespace {

// Entries a thread claims at once: few enough that the taker seldom waits for the end of one.
constexpr size_t Batch = 8;
// Paths kept for reuse: about as many as a caller keeps queued.
constexpr size_t MaxSpare = 512;
// Entries the taker is done with, dropped together under one lock.
constexpr size_t DropBatch = 32;

} // namespace

StatAhead::StatAhead(int count)
{
    StartWorkers(threads, count, [this] { Work(); }); // with none the taker stats every path
}

StatAhead::~StatAhead()
{
    StopWorkers(threads, lock, stop, work);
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

void StatAhead::AwaitMade(std::unique_lock<std::mutex> &hold, Entry &e)
{
    waiting = true;
    made.wait(hold, [&e] { return e.state.load() == Made; });
    waiting = false;
}

void StatAhead::DropPassed()
{
    std::unique_lock<std::mutex> hold(lock);
    for (; passed; --passed) {
        Entry &e = entries.front();
        if (e.state.load() == Claimed)
            AwaitMade(hold, e);
        if (spare.size() < MaxSpare)
            spare.push_back(std::move(e.path));
        entries.pop_front();
        if (claimed)
            --claimed;
    }
}

bool StatAhead::Take(long long ticket, const StrPtr &path, FileStatus &status)
{
    // Read without the lock: only this thread changes the queue's shape.
    size_t at = passed;
    while (at < entries.size() && entries[at].ticket < ticket)
        ++at;
    bool found = at < entries.size() && entries[at].ticket == ticket;
    passed = found ? at + 1 : at;
    Entry *e = found ? &entries[at] : nullptr;
    if (e && (e->generation != FileSys::TreeGeneration() ||
              e->path.size() != static_cast<size_t>(path.Length()) ||
              e->path.compare(0, e->path.size(), path.Text(), e->path.size())))
        e = nullptr;
    if (e) {
        int state = Waits;
        if (e->state.compare_exchange_strong(state, Claimed)) {
            // No thread has come to it yet: taken here, while the threads go on with the rest.
            FileIO::StatPath(e->path.c_str(), e->status);
            e->state.store(Made);
        } else {
            if (state == Claimed) {
                std::unique_lock<std::mutex> hold(lock);
                AwaitMade(hold, *e);
                ++waited;
            }
            ++ahead;
        }
        status = e->status;
    }
    if (passed >= DropBatch)
        DropPassed();
    return e != nullptr;
}

int StatAhead::Waiting()
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(entries.size() - passed);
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

long long StatAhead::Waited()
{
    std::lock_guard<std::mutex> hold(lock);
    return waited;
}

void StatAhead::Work()
{
    Signaler::BlockInWorkerThread();

    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return stop || claimed < entries.size(); });
        if (stop)
            return;
        Entry *batch[Batch];
        size_t looked = std::min(Batch, entries.size() - claimed), n = 0;
        for (size_t i = 0; i < looked; ++i) {
            Entry &e = entries[claimed + i];
            int state = Waits;
            if (e.state.compare_exchange_strong(state, Claimed)) // else the taker has it
                batch[n++] = &e;
        }
        claimed += looked;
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
