// One RPC message body from a peer split into its variables; every variable and argument is read
// back and looked up by name. Leans on RpcRecvBuffer.
#include <cstdint>

#include "rpc/rpcrecvbuffer.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RpcRecvBuffer message;
    message.GetBuffer()->Set(StrRef(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    Error e;
    message.Parse(&e);
    StrRef var, value;
    for (int i = 0; message.GetVar(i, var, value); ++i) {
        StrPtr *found = message.GetVar(var);
        if (found)
            (void)found->Length();
    }
    for (int i = 0; i < message.GetArgc(); ++i)
        (void)message.GetArgv(i)->Length();
    (void)message.GetVar("func");
    if (message.GetVarCount() > 0 && message.GetVar(0, var, value))
        message.RemoveVar(var);
    (void)message.GetVarCount();
    return 0;
}
