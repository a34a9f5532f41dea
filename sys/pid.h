// Pid: the ids of this process and thread, and whether another process can be signalled.
// Leans on POSIX getpid, pthread_self and kill.
#pragma once

#include <cstdint>

class Pid
{
public:
    int GetID() const;
    int GetProcID() const { return GetID(); }
    int64_t GetProcID64() const { return GetID(); }
    int64_t GetThreadID64() const;
    // True when signal 0 can be sent to pid: it exists and may be signalled.
    bool CheckID(int pid) const;
};
