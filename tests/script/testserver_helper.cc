// The stand-in server runner of the RPC tests (and the byte decoding it uses), for the script
// client object's end-to-end tests.
#include "rpc/testserver_helper.cc"
#include "rpc/framingvectors_helper.cc"
