// Signaler: the process's one SIGINT handler. Clean-ups registered with it run newest first
// when an unmasked interrupt arrives, and the process then exits. Leans on <csignal> and a mutex.
#pragma once

#include <atomic>
#include <mutex>

// A registered clean-up: its callback runs with its data, and the data pointer is the key.
struct SignalMan
{
    SignalMan *next;
    void (*callback)(void *);
    void *data;
};

class Signaler
{
public:
    using Disposition = void (*)(int);

    Signaler();
    ~Signaler();

    Signaler(const Signaler &) = delete;
    Signaler &operator=(const Signaler &) = delete;

    // Installs the handler again, unless SIGINT already had a handler function of its own, which
    // is put back. Returns what signal() returned last.
    Disposition Catch();
    // Ignores SIGINT (around a user command run with system()); returns the previous disposition.
    Disposition Block();

    void Init() { GetMutex(); }
    std::mutex *GetMutex();

    void OnIntr(void (*callback)(void *), void *data);
    // Removes the newest entry with this data.
    void DeleteOnIntr(void *data);

    void Mask();
    void Unmask();

    void Disable() { disabled = 1; }
    void Enable() { disabled = 0; }
    bool GetState() const { return disabled != 0; }

    bool IsIntr() const { return interrupted; }
    bool IsMaskedIntr() const { return maskedIntr; }

    // The work done on SIGINT: runs the clean-ups and exits, or only records a masked interrupt.
    void Intr();

    static void runCallback(SignalMan *entry) { entry->callback(entry->data); }

    // Called first in a thread of the library's own: signals are for the thread that runs the
    // command, all but the faults a thread raises itself.
    static void BlockInWorkerThread();

private:
    // The disposition catching leaves behind; `istat` gets what was there before.
    Disposition Install();

    SignalMan *list = nullptr;
    int maskCount = 0;
    volatile int disabled = 0;
    volatile bool interrupted = false;
    volatile bool maskedIntr = false;
    std::atomic<std::mutex *> mutex{nullptr};
};

extern Signaler signaler;
