// NetIoPtrs: the send range and the receive range of one SendOrReceive call. The transport
// advances sendPtr past what it wrote and recvPtr past what it read.
#pragma once

struct NetIoPtrs
{
    const char *sendPtr = nullptr;
    const char *sendEnd = nullptr;
    char *recvPtr = nullptr;
    char *recvEnd = nullptr;
};
