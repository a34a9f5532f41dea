// Delta transfer, the receiving side: the server's chunk map of a new revision, the chunks sent
// for it, and the statistics of the transfers (client/clientchunkmap.cc).
#pragma once

class ChunkMap;
class Client;
class ClientFile;
class DeltaTransferStats;
class Error;

void clientChunkMap(Client *client, Error *e);
void clientWriteFileChunks(Client *client, Error *e);
// Before a rebuilt file is closed: every chunk its map names must have been written, so that
// nothing is committed, nor digested, past what arrived.
void clientCheckChunksArrived(ClientFile *cf, Error *e);

// The map the message carries, in "chunkMap" or in the pieces kept under "chunkMapHandle" (which
// are consumed); the caller owns it. Null with e set when there is none or it does not parse.
ChunkMap *clientReceiveChunkMap(Client *client, Error *e);
// The client's statistics handle "cdcStats", made when missing; null when it cannot be kept.
DeltaTransferStats *cdcStatsHandle(Client *client, Error *e);
