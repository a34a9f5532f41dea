// NetTcpSelector: waits for one descriptor to become readable or writable, with a time-out.
// Uses poll(), so descriptors of 1024 and above need nothing special.
#pragma once

class NetTcpSelector
{
public:
    explicit NetTcpSelector(int fd) : fd(fd) {}

    // Flags in and out. -1 on failure, 0 on time-out (both flags cleared), else 1. A negative
    // time waits without limit; an interrupted wait is repeated.
    int Select(int &readable, int &writable, int milliseconds);

private:
    int fd;
};
