// Signaler: the SIGINT handler, its list of clean-ups and the interrupt mask. Leans on signal()
// and std::mutex; the handler only ever try-locks, so it cannot deadlock against a registration.
#include "sys/signaler.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <system_error>

namespace {

// The disposition in force when the handler was last installed.
Signaler::Disposition istat = SIG_DFL;

extern "C" void onintr(int)
{
    signaler.Intr();
}

bool IsHandlerFunction(Signaler::Disposition d)
{
    return d != SIG_DFL && d != SIG_IGN && d != SIG_ERR;
}

} // namespace

Signaler signaler;

Signaler::Signaler()
{
    Install();
}

Signaler::~Signaler()
{
    // While enabled, a late SIGINT may still arrive and lock the mutex: keep it.
    if (disabled) {
        delete mutex.exchange(nullptr);
    }
}

Signaler::Disposition Signaler::Install()
{
    Disposition last = istat = std::signal(SIGINT, onintr);
    // A handler function the host installed before us stays in charge.
    if (IsHandlerFunction(istat) && istat != onintr)
        last = std::signal(SIGINT, istat);
    return last;
}

Signaler::Disposition Signaler::Catch()
{
    return Install();
}

Signaler::Disposition Signaler::Block()
{
    return std::signal(SIGINT, SIG_IGN);
}

std::mutex *Signaler::GetMutex()
{
    std::mutex *m = mutex.load();
    if (m)
        return m;
    auto *fresh = new std::mutex;
    if (mutex.compare_exchange_strong(m, fresh))
        return fresh;
    delete fresh; // another thread was first
    return m;
}

void Signaler::OnIntr(void (*callback)(void *), void *data)
{
    if (disabled)
        return;
    try {
        std::lock_guard<std::mutex> hold(*GetMutex());
        list = new SignalMan{list, callback, data};
    } catch (const std::system_error &) {
    }
}

void Signaler::DeleteOnIntr(void *data)
{
    if (disabled)
        return;
    try {
        std::lock_guard<std::mutex> hold(*GetMutex());
        for (SignalMan **p = &list; *p; p = &(*p)->next) {
            if ((*p)->data == data) {
                SignalMan *gone = *p;
                *p = gone->next;
                delete gone;
                return;
            }
        }
    } catch (const std::system_error &) {
    }
}

void Signaler::BlockInWorkerThread()
{
    sigset_t mask;
    sigfillset(&mask);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&mask, sync);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

void Signaler::Mask()
{
    try {
        std::lock_guard<std::mutex> hold(*GetMutex());
        ++maskCount;
    } catch (const std::system_error &) {
    }
}

void Signaler::Unmask()
{
    try {
        std::lock_guard<std::mutex> hold(*GetMutex());
        if (maskCount > 0)
            --maskCount;
    } catch (const std::system_error &) {
    }
}

void Signaler::Intr()
{
    if (maskCount != 0) {
        maskedIntr = true;
        return;
    }
    interrupted = true;
    if (disabled)
        std::exit(-1);

    // A second interrupt during the clean-ups meets the disposition that was there before.
    std::signal(SIGINT, istat);

    // Registration may hold the mutex on this very thread: never wait for it.
    std::mutex *m = GetMutex();
    if (m->try_lock()) {
        for (SignalMan *entry = list; entry;) {
            SignalMan *next = entry->next;
            runCallback(entry);
            entry = next;
        }
        m->unlock();
    }
    std::exit(-1);
}
