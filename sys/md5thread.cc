// MD5Thread: the caller fills block handed % Depth while the thread digests block done % Depth;
// a block is filled again only once the thread is past it. The caller's last block, which it
// still sends from, is never the next one it is given.
#include "sys/md5thread.h"

#include "sys/signaler.h"

#include <system_error>

namespace {

// Enough blocks that neither side waits on the other's every step; at least two.
constexpr int Depth = 4;

} // namespace

MD5Thread::MD5Thread(MD5 *m, int size)
    : md5(m), blockSize(size), ring(new char[static_cast<size_t>(size) * Depth]), lengths(Depth, 0)
{
    try {
        worker = std::thread([this] { Work(); });
    } catch (const std::system_error &) {
        // No thread: Post digests each block itself.
    }
}

MD5Thread::~MD5Thread()
{
    if (!worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    posted.notify_one();
    worker.join();
}

char *MD5Thread::Room()
{
    if (worker.joinable()) {
        std::unique_lock<std::mutex> hold(lock);
        digested.wait(hold, [this] { return handed - done < Depth; });
    }
    return ring.get() + static_cast<size_t>(handed % Depth) * blockSize;
}

void MD5Thread::Post(int n)
{
    if (n <= 0)
        return;
    if (!worker.joinable()) {
        md5->Update(ring.get() + static_cast<size_t>(handed % Depth) * blockSize,
                    static_cast<unsigned long long>(n));
        ++handed;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        lengths[handed % Depth] = n;
        ++handed;
    }
    posted.notify_one();
}

void MD5Thread::Work()
{
    Signaler::BlockInWorkerThread();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        posted.wait(hold, [this] { return stop || done < handed; });
        if (done == handed)
            return; // stopped with nothing left
        size_t at = static_cast<size_t>(done % Depth);
        int n = lengths[at];
        hold.unlock();
        md5->Update(ring.get() + at * blockSize, static_cast<unsigned long long>(n));
        hold.lock();
        ++done;
        digested.notify_one();
    }
}
