// StringTransport: a socket for the harnesses that hands over a string in slices and swallows what
// is sent. Leans on NetTransport.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "net/nettransport.h"

// A socket that hands over a string in slices and swallows what is sent.
class StringTransport : public NetTransport
{
public:
    StringTransport(std::string in, size_t slice) : input(std::move(in)), slice(slice) {}

    int IsAlive() override { return 1; }
    int HasAddress() override { return 0; }
    StrPtr *GetAddress(int) override { return nullptr; }
    StrPtr *GetPeerAddress(int) override { return nullptr; }
    int IsAccepted() override { return 0; }
    void Send(const char *, int, Error *) override {}
    int Receive(char *buffer, int length, Error *) override
    {
        size_t n = std::min({static_cast<size_t>(length), input.size() - taken, slice});
        std::memcpy(buffer, input.data() + taken, n);
        taken += n;
        return static_cast<int>(n);
    }
    void Close() override {}
    void SetBreak(KeepAlive *) override {}
    int GetSendBuffering() override { return 4096; }
    int GetRecvBuffering() override { return 4096; }

private:
    std::string input;
    size_t slice;
    size_t taken = 0;
};
