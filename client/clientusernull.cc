// The silent user: errors are copied into the caller's Error, everything else is dropped.
#include "client/clientusernull.h"

#include "support/error.h"

void ClientUserNULL::HandleError(Error *e)
{
    if (err) {
        *err = *e;
        err->Snap();
    }
}
