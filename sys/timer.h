// Timer: elapsed milliseconds since a start, with restarts that leave no gaps between intervals.
// Leans on gettimeofday.
#pragma once

class StrBuf;
class StrPtr;

class Timer
{
public:
    struct timer
    {
        long long sec = 0;
        long long usec = 0;
    };

    void Start();
    // Milliseconds from the start to now; now becomes the last reading.
    int Time();
    // The last reading becomes the start.
    void Restart() { start = last; }
    // The start as decimal microseconds since the epoch, and back.
    void Fmt(StrBuf &out) const;
    void Parse(const StrPtr &text);
    static void Set(timer &t);

private:
    timer start;
    timer last;
};
