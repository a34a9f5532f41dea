// Timer.
#include "sys/timer.h"

#include <sys/time.h>

#include "support/strbuf.h"

// Reads the wall clock as seconds and microseconds, and turns the start reading into one decimal
// number and back.
void Timer::Set(timer &t)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    t.sec = now.tv_sec;
    t.usec = now.tv_usec;
}

void Timer::Start()
{
    Set(start);
    last = start;
}

int Timer::Time()
{
    Set(last);
    // From 1 s 900000 us to 2 s 100000 us: 1000 + (-800000 / 1000) = 200.
    return static_cast<int>((last.sec - start.sec) * 1000 + (last.usec - start.usec) / 1000);
}

void Timer::Fmt(StrBuf &out) const
{
    out.Clear();
    out << start.sec * 1000000 + start.usec;
}

void Timer::Parse(const StrPtr &text)
{
    long long us = text.Atoi64();
    start.sec = us / 1000000;
    start.usec = us % 1000000;
}
