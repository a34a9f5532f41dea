// GlobalCharSet: the process-wide current charset, with a per-thread alternate that a thread can
// switch to so that its changes stay its own (the script runtime does this around a run).
#pragma once

class GlobalCharSet
{
public:
    static int Get() { return globCharSetUseAlt ? globCharSetAlt : globCharSet; }

    static void Set(int cs)
    {
        if (globCharSetUseAlt)
            globCharSetAlt = cs;
        else
            globCharSet = cs;
    }

    static void UseAlt(bool on)
    {
        globCharSetUseAlt = on;
        globCharSetAlt = globCharSet;
    }

    static inline int globCharSet = 0;
    static inline thread_local bool globCharSetUseAlt = false;
    static inline thread_local int globCharSetAlt = 0;
};
