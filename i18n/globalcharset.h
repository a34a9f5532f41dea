// GlobalCharSet: the process-wide current charset, with a per-thread alternate that a thread can
// switch to so that its changes stay its own (the script runtime does this around a run, and each
// parallel-transfer thread for its whole life). The process-wide value is atomic: threads that
// keep to it may read it while another sets it.
#pragma once

#include <atomic>

class GlobalCharSet
{
public:
    static int Get()
    {
        return globCharSetUseAlt ? globCharSetAlt : globCharSet.load(std::memory_order_relaxed);
    }

    static void Set(int cs)
    {
        if (globCharSetUseAlt)
            globCharSetAlt = cs;
        else
            globCharSet.store(cs, std::memory_order_relaxed);
    }

    static void UseAlt(bool on)
    {
        globCharSetUseAlt = on;
        globCharSetAlt = globCharSet.load(std::memory_order_relaxed);
    }

    static inline std::atomic<int> globCharSet{0};
    static inline thread_local bool globCharSetUseAlt = false;
    static inline thread_local int globCharSetAlt = 0;
};
