// MemTransport: a NetTransport over two strings, for framing tests: it reads what the test put
// in `input`, records what it wrote in `output`, and counts the bytes the reader took.
#pragma once

#include "net/nettransport.h"
#include "support/strbuf.h"

#include <string>

namespace zvtest {

class MemTransport : public NetTransport
{
public:
    explicit MemTransport(std::string in = "") : input(std::move(in)) {}

    int IsAlive() override { return 1; }
    int HasAddress() override { return 0; }
    StrPtr *GetAddress(int) override { return nullptr; }
    StrPtr *GetPeerAddress(int) override { return nullptr; }
    int IsAccepted() override { return 0; }
    void Send(const char *buffer, int length, Error *) override
    {
        output.append(buffer, static_cast<size_t>(length));
    }
    int Receive(char *buffer, int length, Error *) override;
    void Close() override {}
    void SetBreak(KeepAlive *) override {}
    int GetSendBuffering() override { return 4096; }
    int GetRecvBuffering() override { return 4096; }

    std::string input;
    size_t taken = 0;
    // The most a single Receive hands over, so that reads cross buffer boundaries.
    size_t slice = 7;
    std::string output;
};

} // namespace zvtest
