// The stand-in server runner of the RPC tests (and the byte decoding it uses), shared by the
// extension tests that run commands.
#include "rpc/testserver_helper.cc"
#include "rpc/framingvectors_helper.cc"
