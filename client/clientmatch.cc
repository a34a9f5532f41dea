// The matching of moved files is not part of this build yet: both steps refuse with a clear
// error, so the handle declines and its temporary is discarded.
#include "client/clientmatch.h"

#include "msgs/msgclientlocal.h"
#include "support/error.h"

void clientOpenMatch(Client *, ClientFile *, Error *e)
{
    e->Set(MsgClientLocal::matchUnavailable);
}

void clientCloseMatch(Client *, ClientFile *, Error *e)
{
    e->Set(MsgClientLocal::matchUnavailable);
}
