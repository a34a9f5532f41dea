// The handler of "client-ReceiveFiles": the server's request to move a transfer's files over
// extra connections at once, run by the user's ClientTransfer or the built-in threaded one.
#pragma once

class Client;
class Error;

// The most extra connections one request may open; a larger "peer" count is cut to this.
constexpr int clientReceiveFilesMaxPeers = 32;

void clientReceiveFiles(Client *client, Error *e);
