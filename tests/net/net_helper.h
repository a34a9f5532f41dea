// Shared pieces of the network tests: a connected loopback TCP pair, a scripted in-memory
// transport, tunables set for one test, and a run of Python's zlib as an outside oracle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/nettransport.h"
#include "support/strbuf.h"

namespace nettest {

// Sets "name=value" for the life of the object, then unsets it.
class TunableScope
{
public:
    TunableScope(const char *name, int value);
    ~TunableScope();

private:
    std::string name;
};

// A client and an accepted transport joined over loopback (IPv4 unless v6). Null on failure,
// with the reason in `why`.
struct TcpPair
{
    std::unique_ptr<NetTransport> client;
    std::unique_ptr<NetTransport> server;
    std::string why;
};
TcpPair MakeTcpPair(bool v6 = false);
bool HaveIPv6Loopback();

// Serves scripted input, at most `chunk` bytes a call, and records every byte written. Counts
// its SendOrReceive calls. After the script it reports the end of the stream.
class ScriptTransport : public NetTransport
{
public:
    std::string input;
    size_t inputPos = 0;
    size_t chunk = SIZE_MAX;
    std::string written;
    int calls = 0;
    int alive = 1;
    std::vector<const char *> writeSources; // where each write's bytes came from

    int IsAlive() override { return alive; }
    int HasAddress() override { return 0; }
    StrPtr *GetAddress(int) override { return &none; }
    StrPtr *GetPeerAddress(int) override { return &none; }
    int IsAccepted() override { return 0; }
    void Send(const char *b, int n, Error *) override { written.append(b, n); }
    int Receive(char *b, int n, Error *) override;
    void Close() override {}
    void SetBreak(KeepAlive *) override {}
    int GetSendBuffering() override { return 4096; }
    int GetRecvBuffering() override { return 4096; }
    int SendOrReceive(NetIoPtrs &io, Error *se, Error *re) override;

private:
    StrBuf none;
};

// Runs /usr/bin/python3 with the script; returns its exit status. Files are the script's to use.
int RunPython(const std::string &script);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);

} // namespace nettest
