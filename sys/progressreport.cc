// ProgressReport.
#include "sys/progressreport.h"

ProgressReport::ProgressReport()
{
    // The clock runs from construction, so a report that is not final waits at least 500 ms from
    // here.
    timer.Start();
}

ProgressReport::~ProgressReport() = default;

void ProgressReport::Description(const StrPtr &text)
{
    desc.Set(text);
    changed |= CHG_DESC;
}

void ProgressReport::Units(ProgressUnits u)
{
    units = u;
    changed |= CHG_UNITS;
}

void ProgressReport::Total(long t)
{
    total = t;
    changed |= CHG_TOTAL;
}

void ProgressReport::Position(long p, int final)
{
    if (p != position) {
        position = p;
        changed |= CHG_POS;
    }
    // Asked even when the position did not move, so a final call still reports.
    ConsiderReport(final);
}

void ProgressReport::Increment(long delta, int final)
{
    if (delta) {
        position += delta;
        changed |= CHG_POS;
    }
    ConsiderReport(final);
}

void ProgressReport::ConsiderReport(int final)
{
    // A final report ignores the clock and does not restart it. Changes made in between stay
    // marked in changed, which this class never clears.
    if (!final) {
        if (timer.Time() < 500)
            return;
        timer.Restart();
    }
    DoReport(final);
}
