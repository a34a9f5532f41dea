// Pid: process and thread ids from the system.
#include "sys/pid.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

int Pid::GetID() const
{
    return static_cast<int>(getpid());
}

int64_t Pid::GetThreadID64() const
{
    return static_cast<int64_t>(pthread_self());
}

bool Pid::CheckID(int pid) const
{
    return kill(pid, 0) == 0;
}
