// RPC framing on a peer's bytes: the first byte picks how much each read of the socket hands over
// and whether the stream is compressed; the rest is the stream, read as messages until it ends or
// fails, and each whole body split into its variables. Leans on RpcTransport, NetBuffer and
// RpcRecvBuffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpctransport.h"
#include "stringtransport.h"
#include "support/error.h"
#include "support/strbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t mode = in.Byte();
    size_t slice = 1 + (mode & 0x7F) * 37;
    RpcTransport rpc(new StringTransport(in.Rest(), slice));
    Error re, se;
    if (mode & 0x80)
        rpc.RecvCompression(&re);

    for (int messages = 0; messages < 1000 && !re.Test(); ++messages) {
        RpcRecvBuffer message;
        if (rpc.Receive(message.GetBuffer(), &re, &se) != 1)
            break;
        Error pe;
        message.Parse(&pe);
        StrRef var, value;
        for (int i = 0; message.GetVar(i, var, value); ++i) {
        }
        for (int i = 0; i < message.GetArgc(); ++i)
            (void)message.GetArgv(i);
        (void)message.GetVar("func");
    }
    return 0;
}
