// ThreadedTransfer: one std::thread per run, each with a copy of the connection's Enviro, its own
// ClientApi and charset, and the interrupt mask held for the whole transfer. Leans on ClientApi,
// ZVLibraries, the Signaler and GlobalCharSet.
#include "client/threadedtransfer.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/clientapi.h"
#include "client/zvlibraries.h"
#include "i18n/globalcharset.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strdict.h"
#include "sys/enviro.h"
#include "sys/signaler.h"

namespace {

// A run's thread keeps its charset to itself: what its connection sets never reaches the
// caller's thread or the other runs.
struct ThreadCharSet
{
    ThreadCharSet() { GlobalCharSet::UseAlt(true); }
    ~ThreadCharSet() { GlobalCharSet::UseAlt(false); }
    ThreadCharSet(const ThreadCharSet &) = delete;
    ThreadCharSet &operator=(const ThreadCharSet &) = delete;
};

} // namespace

int ThreadedKeepAlive::IsAlive()
{
    return signaler.IsIntr() ? 0 : 1;
}

// Returns the number of failed runs, so 0 means that each run succeeded; a threads value of 0 or
// less starts none and also gives 0. caller is set before the first thread starts because the
// forwarding callbacks use it.
int ThreadedTransfer::Transfer(ClientApi *client, ClientUser *user, const char *cmd, StrArray &args,
                               StrDict &pv, int threads, Error *e)
{
    caller = user;

    // The state is read before masking, so that the end of the transfer can put back what the
    // caller had.
    bool wasDisabled = signaler.GetState();
    signaler.Mask();
    bool hadExtensions = client->ExtensionsEnabled();
    client->DisableExtensions();

    std::atomic<int> failures{0};
    std::vector<std::thread> runs;
    for (int i = 0; i < threads; ++i) {
        try {
            // The threads receive pointers to args, pv and the local counter. These stay valid
            // because this method joins the threads before it returns.
            runs.emplace_back(&ThreadedTransfer::StartRunTransfer, this, client, cmd, &args, &pv,
                              &failures);
        } catch (const std::system_error &) {
            // A run that never started moved nothing: it counts as failed.
            failures.fetch_add(1);
        }
    }
    for (auto &t : runs) {
        try {
            t.join();
        } catch (const std::system_error &) {
        }
    }

    signaler.Unmask();
    // Interrupt handling is switched on again only if it was on at entry.
    if (!wasDisabled)
        signaler.Enable();
    if (hadExtensions)
        client->EnableExtensions(e);
    return failures.load();
}

void ThreadedTransfer::StartRunTransfer(ClientApi *client, const char *cmd, StrArray *args,
                                        StrDict *pv, std::atomic<int> *failures)
{
    // Declared first and so destroyed last: the thread's own charset stays in use until the other
    // locals are gone.
    ThreadCharSet charset;
    ClientTransferRun run;
    Error e;
    ZVLibraries::InitializeThread(ZVLibraries::Core, &e);
    // Without the library's thread state no transfer is tried; the run is reported and counted as
    // failed.
    if (e.GetSeverity() >= E_WARN) {
        HandleError(&e);
        failures->fetch_add(1);
        return;
    }
    // Passing this object as the ClientUser routes the run's output through the locking callbacks
    // below.
    int failed = RunTransfer(client, this, cmd, *args, *pv);
    ZVLibraries::ShutdownThread(ZVLibraries::Core, &e);
    // Trouble while shutting down is reported but does not turn a finished run into a failed one.
    if (e.GetSeverity() >= E_WARN)
        HandleError(&e);
    if (failed)
        failures->fetch_add(1);
}

int ThreadedTransfer::RunTransfer(ClientApi *client, ClientUser *ui, const char *cmd,
                                  StrArray &args, StrDict &pv)
{
    bool transmit = std::string(cmd) == "transmit";
    // Held while the shared client, args and pv are read, since the other runs read the same
    // objects at the same time.
    std::unique_lock<std::mutex> hold(transferMutex);

    // Declared before run, which is given its address, so the copy outlives the connection that
    // uses it.
    Enviro enviro(*client->GetEnviro());
    ClientApi run(&enviro);

    StrRef var, val;
    for (int i = 0; pv.GetVar(i, var, val); ++i)
        run.SetProtocol(var.Text(), val.Text());
    run.SetProtocol("api", "99999");
    run.SetProtocol("enableStreams", "");
    run.SetProtocol("enableGraph", "");
    run.SetProtocol("expandAndmaps", "");

    if (int output = client->GetTrans())
        run.SetTrans(output, -2, -2, -2);

    run.SetPort(&client->GetPort());
    run.SetUser(&client->GetUser());
    run.SetClient(&client->GetClient());
    if (client->GetPassword2().Length())
        run.SetPassword(&client->GetPassword2());
    run.SetProtocolV("tag");
    run.SetProg(&client->GetProg());

    // The arguments are read here, under the mutex, like every other shared setting.
    std::vector<std::string> argText;
    for (int i = 0; i < args.Count(); ++i)
        argText.emplace_back(args.Get(i)->Text(), args.Get(i)->Length());

    Error e;
    run.Init(&e);
    run.SetVersion(&client->GetVersion());
    // A break handler set by the caller takes precedence; otherwise the run watches for interrupts
    // through keepAlive.
    run.SetBreak(client->GetBreak() ? client->GetBreak() : &keepAlive);
    // The mutex must be released before any callback. HandleError and the other forwarders lock it
    // again, and a std::mutex locked twice by one thread would deadlock. Releasing it also lets
    // the runs work in parallel.
    hold.unlock();

    if (e.GetSeverity() >= E_WARN) {
        ui->HandleError(&e);
        return 1;
    }

    // Only a transmit adds this mask around its command; the matching Unmask follows Final, and no
    // return lies between them.
    if (transmit)
        signaler.Mask();
    // These pointers lead into argText's strings, so argText must not change until the command has
    // run.
    std::vector<char *> argv;
    for (auto &a : argText)
        argv.push_back(a.data());
    run.SetArgv(static_cast<int>(argv.size()), argv.data());
    run.Run(cmd, ui);
    run.Final(&e);
    if (transmit)
        signaler.Unmask();

    if (e.GetSeverity() >= E_WARN) {
        HandleError(&e);
        return 1;
    }
    // A command can report errors although the connection ended well; those make the run count as
    // failed too.
    return run.GetErrors() ? 1 : 0;
}

void ThreadedTransfer::HandleError(Error *err)
{
    // The lock lasts for the whole call, so the caller's user sees one callback at a time. That
    // user must not call back into these forwarders from inside one, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->HandleError(err);
}

void ThreadedTransfer::Message(Error *err)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->Message(err);
}

void ThreadedTransfer::OutputError(const char *errBuf)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->OutputError(errBuf);
}

void ThreadedTransfer::OutputInfo(char level, const char *data)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->OutputInfo(level, data);
}

void ThreadedTransfer::OutputBinary(const char *data, int length)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->OutputBinary(data, length);
}

void ThreadedTransfer::OutputText(const char *data, int length)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->OutputText(data, length);
}

void ThreadedTransfer::OutputStat(StrDict *varList)
{
    std::lock_guard<std::mutex> hold(transferMutex);
    caller->OutputStat(varList);
}

int ThreadedTransfer::OutputStatPartial(StrDict *varList)
{
    // The caller's answer is returned unchanged to the run that asked.
    std::lock_guard<std::mutex> hold(transferMutex);
    return caller->OutputStatPartial(varList);
}

ClientProgress *ThreadedTransfer::CreateProgress(int type, long long size)
{
    // A user that cannot take parallel progress yields null, so the run gets no progress object.
    return caller->CanParallelProgress() ? caller->CreateProgress(type, size) : nullptr;
}

ClientProgress *ThreadedTransfer::CreateProgress(int type)
{
    return caller->CanParallelProgress() ? caller->CreateProgress(type) : nullptr;
}
