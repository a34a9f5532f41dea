// ProgressReport: the base of progress reporters, reporting at most every 500 ms except for the
// final report. Leans on Timer.
#pragma once

#include "support/strbuf.h"
#include "sys/timer.h"

// The kind of unit a server names for a progress total.
using ProgressUnits = int;

class ProgressReport
{
public:
    ProgressReport();
    ProgressReport(const ProgressReport &) = delete;
    ProgressReport &operator=(const ProgressReport &) = delete;
    virtual ~ProgressReport();

    virtual void Description(const StrPtr &text);
    virtual void Units(ProgressUnits u);
    virtual void Total(long t);
    virtual void Position(long p, int final = 0);
    virtual void Increment(long delta = 1, int final = 0);
    virtual void ConsiderReport(int final);
    virtual void DoReport(int final) = 0;

    // The total (-1 until set) and the position reached.
    long GetTotal() const { return total; }
    long GetPosition() const { return position; }

    enum Changed
    {
        CHG_DESC = 0x01,
        CHG_UNITS = 0x02,
        CHG_TOTAL = 0x04,
        CHG_POS = 0x08,
        CHG_NEW = 0x10,
    };

protected:
    int changed = CHG_NEW;
    StrBuf desc;
    ProgressUnits units = 0;
    long total = -1;
    long position = 0;
    long spare1 = 0;
    long spare2 = 0;
    Timer timer;
};
