// The client's dispatch table (client/clientdispatch.cc), registered by every Client.
#pragma once

#include "rpc/rpcdispatch.h"

extern const RpcDispatch clientDispatch[];
