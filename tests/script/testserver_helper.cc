// The stand-in server runner of the RPC tests (and the byte decoding it uses), shared by the
// script bindings' end-to-end tests.
#include "rpc/testserver_helper.cc"
#include "rpc/framingvectors_helper.cc"
