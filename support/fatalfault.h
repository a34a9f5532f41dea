// FatalFault: where the support library sends a programming fault that has no caller to report
// to. The error log (sys/errorlog.cc) takes these faults when it loads; before that they go to
// standard error. Either way the process ends.
#pragma once

class Error;

class FatalFault
{
public:
    using Handler = void (*)(const Error *e);

    // The handler is expected not to return; the process exits if it does.
    static void SetHandler(Handler h);
    [[noreturn]] static void Abort(const Error *e);
};
