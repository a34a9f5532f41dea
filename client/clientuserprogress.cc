// The console user that hands out one text progress indicator at a time.
#include "client/clientuserprogress.h"

#include "client/clientprogress.h"

ClientProgress *ClientUserProgress::CreateProgress(int type)
{
    if (ClientProgressText::InUse)
        return nullptr;
    return new ClientProgressText(type);
}
