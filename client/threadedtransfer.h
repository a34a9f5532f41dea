// ThreadedTransfer: the built-in parallel transfer, one thread and connection per run, every
// callback of the runs funnelled one at a time into the caller's ClientUser. Leans on ClientApi.
#pragma once

#include <atomic>
#include <mutex>

#include "client/clienttransfer.h"
#include "client/clientuser.h"
#include "net/keepalive.h"

// Alive until the process records an interrupt that was not masked.
class ThreadedKeepAlive : public KeepAlive
{
public:
    int IsAlive() override;
};

class ThreadedTransfer : public ClientTransfer, public ClientUser
{
public:
    ThreadedTransfer() : ClientUser(0) {}
    ~ThreadedTransfer() override = default;

    int Transfer(ClientApi *client, ClientUser *user, const char *cmd, StrArray &args, StrDict &pv,
                 int threads, Error *e) override;

    // One run on its own thread: the thread's library state around RunTransfer.
    void StartRunTransfer(ClientApi *client, const char *cmd, StrArray *args, StrDict *pv,
                          std::atomic<int> *failures);
    // One run: its own Enviro, ClientApi and connection; 1 when it failed, else 0.
    int RunTransfer(ClientApi *client, ClientUser *ui, const char *cmd, StrArray &args,
                    StrDict &pv);

    // Forwarded to the caller's user under the mutex.
    void HandleError(Error *err) override;
    void Message(Error *err) override;
    void OutputError(const char *errBuf) override;
    void OutputInfo(char level, const char *data) override;
    void OutputBinary(const char *data, int length) override;
    void OutputText(const char *data, int length) override;
    void OutputStat(StrDict *varList) override;
    int OutputStatPartial(StrDict *varList) override;
    // Forwarded without the mutex, and only to a user that can take parallel progress.
    ClientProgress *CreateProgress(int type, long long size) override;
    ClientProgress *CreateProgress(int type) override;

    using ClientUser::OutputBinary;
    using ClientUser::OutputError;
    using ClientUser::OutputInfo;
    using ClientUser::OutputText;

private:
    ClientUser *caller = nullptr;
    std::mutex transferMutex;
    ThreadedKeepAlive keepAlive;
};
