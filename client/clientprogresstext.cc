// The console progress indicator: description, then a percentage or position and a spinner,
// redrawn in place with backspaces on standard output.
#include <cstdio>

#include "client/clientprogress.h"

bool ClientProgressText::InUse = false;

ClientProgressText::ClientProgressText(int type) : progressType(type)
{
    InUse = true;
}

ClientProgressText::~ClientProgressText()
{
    // Done has already cleared the flag, and a newer indicator may have set it since, so a
    // finished one leaves it alone here.
    if (!done)
        InUse = false;
}

void ClientProgressText::Description(const StrPtr *description, int u)
{
    desc.Set(description);
    std::printf("%s ", desc.Text());
    cnt = 0;
    backup = 0;
    total = 0;
    units = u;
}

void ClientProgressText::Total(long t)
{
    total = t;
}

int ClientProgressText::Update(long position)
{
    if (done)
        return 0;
    // After 40 draws the line starts again at its first column with the description, so there is
    // nothing to back over.
    if (cnt == 40) {
        std::printf("\r%s ", desc.Text());
        cnt = 0;
        backup = 0;
    }
    StrBuf text;
    // Position 50 of 200 shows "25%"; the product is taken in floating point, so a large position
    // cannot overflow. Without a total or units the spinner stands alone.
    if (total)
        text << static_cast<long long>(position * 100.0 / static_cast<double>(total)) << "%";
    else if (units)
        text << static_cast<long long>(position);
    text.Extend(' ');
    text.Extend("|/-\\"[cnt++ % 4]);
    text.NulTerminate();
    for (int i = 0; i < backup; ++i)
        std::fputc('\b', stdout);
    std::fputs(text.Text(), stdout);
    backup = text.Length();
    std::fflush(stdout);
    return 0;
}

void ClientProgressText::Done(int fail)
{
    if (backup)
        std::fputc('\b', stdout);
    std::fputs(fail == 2 ? "failed!\n" : "finishing\n", stdout);
    done = true;
    InUse = false;
}
