// ClientProgressReport and ProgressHandle.
#include "client/clientprogressreport.h"

ClientProgressReport::~ClientProgressReport() = default;

void ClientProgressReport::DoReport(int final)
{
    if (!progress)
        return;
    // The description goes first: ClientProgressText::Description sets its total back to zero, so
    // a total forwarded before it would be lost.
    if (changed & (CHG_DESC | CHG_UNITS))
        progress->Description(&desc, units);
    if (changed & CHG_TOTAL)
        progress->Total(total);
    if (changed & CHG_POS)
        progress->Update(position);
    // Cleared so that the next report forwards just what changed since this one.
    changed = 0;
    if (final == 1)
        progress->Done(0);
    else if (final == 2)
        progress->Done(1);
}

ProgressHandle::~ProgressHandle() = default;
