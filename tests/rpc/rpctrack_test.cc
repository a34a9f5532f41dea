// Rpc's tracking: below every threshold nothing is reported; a record over one gives the three
// report lines; AddTrack sums the totals and merges errors.
#include "msgs/msgrpc.h"
#include "rpc/rpc.h"
#include "rpc/rpcservice.h"
#include "rpc/rpctrack.h"
#include "support/error.h"

#include <gtest/gtest.h>

TEST(RpcTrack, ReportsOnlyOverAThreshold)
{
    RpcService service;
    Rpc rpc(&service);
    rpc.TrackStart();
    StrBuf out;
    rpc.TrackReport(2, out); // a fresh connection is under every threshold of level 2
    EXPECT_EQ(out.Length(), 0);
    RpcTrack none;
    EXPECT_EQ(Rpc::Trackable(2, nullptr), 0);
    EXPECT_EQ(Rpc::Trackable(2, &none), 0);

    RpcTrack t;
    t.recvCount = 12000;
    t.sendCount = 3;
    t.recvBytes = 5 * 1048576 + 1;
    t.sendBytes = 2 * 1048576;
    t.rpc_hi_mark_fwd = 2000;
    t.rpc_hi_mark_rev = 300;
    t.sendTime = 1500;
    t.recvTime = 20;
    t.filesSent = 4;
    t.fileBytesSent = 3 * 1048576;
    t.sendError.Set(MsgRpc::TcpSend);
    t.duplexFrecv = 700;
    t.duplexRrecv = 2;
    out.Clear();
    Rpc::TrackReport(2, "lbl", &t, out);
    EXPECT_STREQ(out.Text(), "--- rpc (lbl) msgs/size in+out 12000+3/5mb+2mb himarks 2000/300 "
                             "snd/rcv 1.50s/.020s\n"
                             "--- filetotals (svr) send/recv files+bytes 4+3mb/0+0mb\n"
                             "--- rpc send errors, duplexing F/R 700/2\n");

    rpc.AddTrack(&t);
    EXPECT_EQ(t.recvCount, 12000);
    EXPECT_TRUE(t.sendError.CheckIds(MsgRpc::TcpSend));
}
