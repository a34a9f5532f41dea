// MD5Thread: an MD5 taken on a thread of its own from a small ring of blocks that the caller
// fills and hands over in order, so that digesting a file runs beside reading and sending it.
// Leans on MD5 and std::thread.
#pragma once

#include "support/md5.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MD5Thread
{
public:
    // Blocks of blockSize bytes go into md5. Without a thread each block is digested as it is
    // handed over.
    MD5Thread(MD5 *md5, int blockSize);
    // Digests what was handed over before it returns: md5 then holds every block.
    ~MD5Thread();
    MD5Thread(const MD5Thread &) = delete;
    MD5Thread &operator=(const MD5Thread &) = delete;

    // A block to fill, waiting while every block of the ring is still to be digested; it stays
    // the caller's to read until the next Room.
    char *Room();
    // The block from Room holds n bytes for the digest (none when n <= 0).
    void Post(int n);
    bool Threaded() const { return worker.joinable(); }

private:
    void Work();

    MD5 *md5;
    int blockSize;
    std::unique_ptr<char[]> ring;
    std::vector<int> lengths;
    std::mutex lock;
    std::condition_variable posted, digested;
    unsigned long long handed = 0, done = 0;
    bool stop = false;
    std::thread worker;
};
