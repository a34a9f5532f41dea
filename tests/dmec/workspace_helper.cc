// The workspace fixture of the client's file-handler tests, for the send hooks of extensions.
#include "client/workspace_helper.cc"
