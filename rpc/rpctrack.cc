// Rpc's tracking calls: the connection's totals against the tracking thresholds, copied into
// and added to an RpcTrack, and the "--- rpc" lines of the tracking report. Leans on Tracker.
#include "rpc/rpctrack.h"

#include "rpc/rpc.h"
#include "support/strms.h"
#include "support/tracker.h"

namespace {

// Decides whether a connection's traffic deserves a tracking report, and writes that report.
// TrackStart zeroes the running totals; Trackable holds them against the thresholds of a level;
// ForceGetTrack copies them into a record, and AddTrack adds them to one, so that a record can sum
// several connections. Both TrackReport forms ask Trackable first and then print through Report,
// one from the live totals and the other from a record filled beforehand. File totals are not
// counted here: they have to be put into the record by its user.
constexpr long long MiB = 1048576;

// The tracker rows of the three tracked quantities.
constexpr TrackerType TrackRpcMsgs = 20;
constexpr TrackerType TrackRpcMbytes = 21;
constexpr TrackerType TrackRpcErrors = 22;

int Over(int level, bool errors, long long msgs, long long bytes, long long fileBytes)
{
    Tracker t(level);
    // One quantity over its threshold is enough. Bytes count in whole units of MiB, rounded down,
    // so 1572864 bytes count as 1. File bytes are tested apart from message bytes against the same
    // row: 3 of each are two tests of 3, not one of 6.
    return t.Over(TrackRpcErrors, errors ? 1 : 0) || t.Over(TrackRpcMsgs, static_cast<int>(msgs)) ||
           t.Over(TrackRpcMbytes, static_cast<int>(bytes / MiB)) ||
           t.Over(TrackRpcMbytes, static_cast<int>(fileBytes / MiB));
}

void Report(const char *label, const RpcTrack &t, StrBuf &out)
{
    out << "--- rpc ";
    if (label)
        out << "(" << label << ") ";
    StrMs sendTime(t.sendTime), recvTime(t.recvTime);
    // Received comes before sent in the counts and sizes, but the times and the file totals below
    // put sent first.
    out << "msgs/size in+out " << t.recvCount << "+" << t.sendCount << "/" << t.recvBytes / MiB
        << "mb+" << t.sendBytes / MiB << "mb himarks " << t.rpc_hi_mark_fwd << "/"
        << t.rpc_hi_mark_rev << " snd/rcv " << sendTime << "s/" << recvTime << "s\n";
    out << "--- filetotals (svr) send/recv files+bytes " << t.filesSent << "+"
        << t.fileBytesSent / MiB << "mb/" << t.filesRecv << "+" << t.fileBytesRecv / MiB << "mb\n";
    if (t.sendError.Test() || t.recvError.Test()) {
        out << "--- rpc ";
        if (t.sendError.Test())
            out << "send ";
        if (t.recvError.Test())
            out << "receive ";
        out << "errors, duplexing F/R " << t.duplexFrecv << "/" << t.duplexRrecv << "\n";
    }
}

} // namespace

void Rpc::TrackStart()
{
    // Errors and the himark and rhimark values are left alone, so an error from before the restart
    // still counts in Trackable.
    sendCount = recvCount = 0;
    sendBytes = recvBytes = 0;
    sendTime = recvTime = 0;
}

void Rpc::TrackStart(RpcTrack *track)
{
    *track = RpcTrack();
}

int Rpc::Trackable(int level)
{
    // The count is widened before the addition, so the sum is not limited to the counters' own
    // type.
    return Over(level, se.Test() || re.Test(), static_cast<long long>(recvCount) + sendCount,
                sendBytes + recvBytes, 0);
}

int Rpc::Trackable(int level, RpcTrack *track)
{
    // TrackReport relies on this answer for null: it dereferences the record right after the test.
    if (!track)
        return 0;
    return Over(level, track->sendError.Test() || track->recvError.Test(),
                track->recvCount + track->sendCount, track->sendBytes + track->recvBytes,
                track->fileBytesSent + track->fileBytesRecv);
}

void Rpc::GetTrack(int level, RpcTrack *track)
{
    track->trackable = Trackable(level);
    // Below the thresholds only trackable is written, and the other fields keep what they held;
    // read them only when trackable is set.
    if (track->trackable)
        ForceGetTrack(track);
}

void Rpc::ForceGetTrack(RpcTrack *track)
{
    track->sendCount = sendCount;
    track->sendBytes = sendBytes;
    track->recvCount = recvCount;
    track->recvBytes = recvBytes;
    track->rpc_hi_mark_fwd = himark;
    track->rpc_hi_mark_rev = rhimark;
    track->sendTime = sendTime;
    track->recvTime = recvTime;
    // Unlike the totals, which are overwritten, an error already in the record stays when this
    // connection has none.
    if (se.Test())
        track->sendError = se;
    if (re.Test())
        track->recvError = re;
    bool failed = se.Test() || re.Test();
    track->duplexFrecv = failed ? frecv : 0;
    track->duplexRrecv = failed ? rrecv : 0;
    // This wipes file totals already in the record, so they have to be filled in after this call.
    track->filesSent = track->filesRecv = 0;
    track->fileBytesSent = track->fileBytesRecv = 0;
}

void Rpc::AddTrack(RpcTrack *track)
{
    track->sendCount += sendCount;
    track->sendBytes += sendBytes;
    track->recvCount += recvCount;
    track->recvBytes += recvBytes;
    // A larger mark of this connection adds to the record's; a smaller one leaves it.
    if (himark > track->rpc_hi_mark_fwd)
        track->rpc_hi_mark_fwd += himark;
    if (rhimark > track->rpc_hi_mark_rev)
        track->rpc_hi_mark_rev += rhimark;
    track->sendTime += sendTime;
    track->recvTime += recvTime;
    if (se.Test())
        track->sendError.Merge(se);
    if (re.Test())
        track->recvError.Merge(re);
    // Only a failed connection adds its duplex counters, in line with the zeros ForceGetTrack
    // stores for one without errors.
    if (se.Test() || re.Test()) {
        track->duplexFrecv += frecv;
        track->duplexRrecv += rrecv;
    }
}

void Rpc::TrackReport(int level, StrBuf &out)
{
    if (!Trackable(level))
        return;
    RpcTrack t;
    ForceGetTrack(&t);
    Report(nullptr, t, out);
}

void Rpc::TrackReport(int level, const char *label, RpcTrack *track, StrBuf &out)
{
    if (!Trackable(level, track))
        return;
    Report(label, *track, out);
}
