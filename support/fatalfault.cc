// FatalFault: the installed handler, else the fault's text on standard error; then exit.
#include "support/fatalfault.h"

#include <cstdio>
#include <cstdlib>

#include "support/error.h"
#include "support/strbuf.h"

namespace {

FatalFault::Handler handler = nullptr;

} // namespace

void FatalFault::SetHandler(Handler h)
{
    handler = h;
}

void FatalFault::Abort(const Error *e)
{
    if (handler) {
        handler(e);
    } else {
        StrBuf text;
        e->Fmt(text);
        fputs(text.Text(), stderr);
        fflush(stderr);
    }
    std::exit(-1);
}
