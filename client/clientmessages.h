// The handlers of the server's output, message and prompt functions and of the connection-level
// functions the client serves itself (client/clientmessages.cc).
#pragma once

class Client;
class Error;

void clientMessage(Client *client, Error *e);
void clientHandleError(Client *client, Error *e);
void clientOutputError(Client *client, Error *e);
void clientOutputInfo(Client *client, Error *e);
void clientOutputText(Client *client, Error *e);
void clientOutputBinary(Client *client, Error *e);
void clientErrorPause(Client *client, Error *e);
void clientOpenUrl(Client *client, Error *e);
void clientFstatInfo(Client *client, Error *e);
void clientFstatPartial(Client *client, Error *e);
void clientPrompt(Client *client, Error *e);
void clientInputData(Client *client, Error *e);
void clientEditData(Client *client, Error *e);
void clientPing(Client *client, Error *e);
void clientProgress(Client *client, Error *e);
void clientWriteVarPartial(Client *client, Error *e);
void clientFlush1(Client *client, Error *e);
void clientRelease(Client *client, Error *e);
void clientProtocol(Client *client, Error *e);
void clientFatalError(Client *client, Error *e);
// Runs ZVZEROSYNC after the server reported a saved client form; called by clientMessage.
void clientSyncTrigger(Client *client, Error *e);
