// StartWorkers and StopWorkers: the worker threads of a look-ahead queue. A system that gives fewer
// threads than asked is no error: the ones started serve, and with none the caller does every step
// itself.
#pragma once

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

template <class Work> void StartWorkers(std::vector<std::thread> &threads, int count, Work work)
{
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
}

// Sets the flag the workers wait on under their lock, wakes them all and waits for each to end.
inline void StopWorkers(std::vector<std::thread> &threads, std::mutex &lock, bool &stop,
                        std::condition_variable &work)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
    }
    work.notify_all();
    for (std::thread &t : threads)
        t.join();
}
