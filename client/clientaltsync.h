// ClientAltSyncHandler: the link to the alternate-sync agent named by ZVALTSYNC, a program (or a
// pair of named pipes) that takes over workspace file operations, one JSON object a line each way;
// batched file additions; and the handlers that consult it. Leans on Client, RunCommandIo, PipeIo.
#pragma once

#include <memory>
#include <vector>

#include "support/handler.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"
#include "sys/runcommand.h"

class Client;
class Error;
class PipeIo;
class StrDict;

// One message held in the batch until it is sent to the agent.
struct AltSyncBatchEntry
{
    StrBufDict vars;        // every variable of the message
    int done = 0;           // the agent reported the file done
    int hasAltSyncVars = 0; // the message named the variables to send
    StrBuf altSyncVars;
};

class ClientAltSyncHandler : public LastChance
{
public:
    static constexpr const char *HandleName = "altSyncHandle";
    static constexpr int BatchCapacity = 1000;
    static constexpr int DefaultMaxBatchBytes = 786432;
    // The agent is named "pipe:" and a path; the client writes requests to the path with this
    // suffix and reads replies from the path with the other (a FIFO carries data one way only).
    static constexpr const char *PipeRequestSuffix = ".in";
    static constexpr const char *PipeReplySuffix = ".out";

    explicit ClientAltSyncHandler(Client *client);
    ~ClientAltSyncHandler() override;

    static int IsSupported() { return 1; }
    // The client's handler, made and registered on first need; null when ZVALTSYNC is unset or
    // the registration failed or the name holds another kind (e set).
    static ClientAltSyncHandler *GetAltSyncHandler(Client *client, Error *e);
    // The registered handler or null; never makes one.
    static ClientAltSyncHandler *PeekAltSyncHandler(Client *client);

    // Sends the message being dispatched to the agent and evaluates the reply: 0 success,
    // non-zero failure, -1 when the agent could not be started. The reply's plain members go to
    // result when given; pass is set when the agent hands the operation back.
    int AltSync(Error *e, StrDict *result = nullptr, bool *pass = nullptr);
    // Holds an "add" message for the next batch: -1 when it was not batched (the caller handles
    // it alone), 0 when it waits in the batch or its batch succeeded, 1 when its batch failed.
    int SyncBatchFile(Client *client, Error *e);
    // Sends the pending batch: 0 when the agent did every file (or nothing was pending), -1
    // otherwise.
    int FlushSyncBatch(Error *e);

    void Start(Error *e);
    // Ends the agent: its exit status, or whether closing the pipes failed.
    int End(Error *e);
    bool IsAlive();
    // The variables of the request for the message being dispatched.
    void FillDict(StrDict &dict);

    // Whether a variable is sent when the message names none itself.
    static bool AltSyncVarWanted(const StrPtr &name);
    // The names of a comma-separated list (at most 128).
    static void SplitAltSyncVars(const StrPtr &list, std::vector<StrBuf> &names);

    int Batching() const { return batching; }
    int PendingCount() const { return count; }
    int BatchBytes() const { return batchBytes; }
    int MaxBatchBytes() const { return maxBatchBytes; }
    int ProtocolLevel() const { return protocolLevel; }
    const StrPtr &ClientRoot() const { return clientRoot; }

private:
    // The selected variables of vars (all that altSyncVars lists, or the wanted ones), then the
    // client's port, client, user and server level.
    void Request(StrDict &vars, const StrPtr *altSyncVars, StrDict &out);
    void WriteLine(const StrBuf &line, Error *e);
    // 1 with a line, 0 when the agent has closed its output, -1 (e set) for a line too long to
    // take: the agent must then be ended.
    int ReadReply(StrBuf &line, Error *e);
    // The JSON size estimate of one batch entry.
    int EntryEstimate(StrDict &vars, const StrPtr *altSyncVars);

    Client *client;
    RunCommandIo runner;
    std::unique_ptr<PipeIo> pipe;      // requests, for a "pipe:" agent
    std::unique_ptr<PipeIo> replyPipe; // its replies
    StrBuf carry;
    StrBuf clientRoot;
    int protocolLevel = 1;
    int started = 0;
    int batching = 0;
    std::vector<std::unique_ptr<AltSyncBatchEntry>> batch;
    int count = 0;
    int capacity = 0;
    int batchBytes = 0;
    int maxBatchBytes = 0;
};

// The check-file handlers' question to the agent: 1 when it answered the check (or failed it,
// leaving e set); 0 when the client checks the file itself.
int AltSyncCheckFile(Client *client, const StrPtr *confirm, const char *check, const StrPtr *type,
                     Error *e);

// The handler of "client-AltSync".
void clientAltSync(Client *client, Error *e);
