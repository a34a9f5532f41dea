// The built-in functions every connection serves: compression start, echo, flush, protocol and
// release. The table is added to every service's dispatcher first, so others override it.
#pragma once

#include "rpc/rpcdispatch.h"

extern const RpcDispatch rpcServices[];
