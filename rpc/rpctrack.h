// RpcTrack: the totals of one connection (messages, bytes, times, errors, files) for the
// performance-tracking report, filled and added up by Rpc's tracking calls (rpc/rpctrack.cc).
#pragma once

#include "support/error.h"

struct RpcTrack
{
    int trackable = 0;
    long long sendCount = 0;
    long long sendBytes = 0;
    long long recvCount = 0;
    long long recvBytes = 0;
    int rpc_hi_mark_fwd = 0;
    int rpc_hi_mark_rev = 0;
    int sendTime = 0;
    int recvTime = 0;
    Error sendError;
    Error recvError;
    int duplexFrecv = 0;
    int duplexRrecv = 0;
    int filesSent = 0;
    int filesRecv = 0;
    long long fileBytesSent = 0;
    long long fileBytesRecv = 0;
};
