// Pairing a file gone from the workspace with a new one: by digest, or by the lines the server's
// content shares with each candidate, compared on up to 32 threads. Leans on the reconcile
// handle's caches, Sequence, DiffAnalyze and ClientSvc.
#include "client/clientmatch.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientprogressreport.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "client/reconcilehandle.h"
#include "diff/diffanalyze.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbufdict.h"
#include "sys/filesys.h"
#include "sys/timer.h"

namespace {

// Finds which candidate a vanished file has become and records accepted pairings in the
// ReconcileHandle, so that later searches skip them. The digest path finishes within one message.
// The content path spans three calls on one ClientFile: clientOpenMatch stores the candidates in
// matchVars, clientCloseMatch compares them with the received file and adds the winner there, and
// clientAckMatch sends it and deletes the ClientFile. Comparison threads read the same base and
// flags but write separate result slots.
constexpr int maxThreads = 32;

thread_local ClientMatchRun lastRun;

// A zero step, or a step of one, on the stage's progress; the final report once the total is
// reached.
void Step(ReconcileHandle *h, long by)
{
    ClientProgressReport *p = h->progress.get();
    if (!p)
        return;
    p->Increment(by);
    if (p->GetTotal() > 0 && p->GetPosition() == p->GetTotal())
        p->DoReport(1);
}

void StageTotal(ReconcileHandle *h, const StrPtr *count)
{
    if (count && h->progress)
        h->progress->Total(static_cast<long>(count->Atoi64()));
}

// The lines two sequences share in order.
int CommonLines(Sequence *a, Sequence *b)
{
    DiffAnalyze analysis(a, b, 0);
    int n = 0;
    // Each snake is a run of equal lines from x to u in the first sequence, so the run lengths add
    // up to the shared lines: runs 0 to 3 and 5 to 9 give 3 + 4 = 7.
    for (const Snake *s = analysis.GetSnake(); s; s = s->next)
        n += s->u - s->x;
    return n;
}

// The candidate's kind on disk agrees with the kind its type names.
bool KindAgrees(FileSys *f, int st)
{
    bool linkType = (f->type & FTYPE_MASK) == FTYPE_SYMLINK;
    return linkType == ((st & FSF_SYMLINK) != 0);
}

// What one comparison thread is handed; the thread owns the candidate and its own file on the
// received content, and writes only its result.
struct Comparison
{
    FileSys *temp;          // owned: the received content, opened afresh
    const Sequence *base;   // shared, read only
    FileSys *candidate;     // owned
    Sequence *candidateSeq; // the cache's; released when done
    const DiffFlags *flags;
    int *result;
};

// Puts a copy of the base on a file object of its own, so that no two threads read through the
// same FileSys. If the copy cannot be set up the result stays 0, which Best ignores.
void DiffMatchFilesAsync(FileSys *temp, const Sequence *base, FileSys *candidate,
                         Sequence *candidateSeq, const DiffFlags &flags, int *result)
{
    *result = 0;
    Error e;
    std::unique_ptr<Sequence> copy = std::make_unique<Sequence>(*base, flags);
    copy->Reuse(temp, &e);
    if (!e.Test())
        *result = CommonLines(copy.get(), candidateSeq);
    candidateSeq->Release();
    delete candidate;
    copy->Release();
    delete temp;
}

// A comparison on its way: the thread, its candidate's position and its result slot.
struct Running
{
    pthread_t id;
    int candidate;
    int *result;
};

void *ComparisonThread(void *arg)
{
    std::unique_ptr<Comparison> c(static_cast<Comparison *>(arg));
    DiffMatchFilesAsync(c->temp, c->base, c->candidate, c->candidateSeq, *c->flags, c->result);
    return nullptr;
}

// The best count so far and its candidate: an equal count later never replaces it.
struct Best
{
    int count = 0;
    int index = -1;

    void Offer(int n, int i)
    {
        // The count starts at 0, so a candidate without a shared line is never chosen. Counts 4,
        // 7, 7 for candidates 0, 1, 2 make 1 the winner.
        if (n > count) {
            count = n;
            index = i;
        }
    }
};

} // namespace

int clientMatchThreads(const StrPtr *threads)
{
    if (!threads)
        return 1;
    long long t = threads->Atoi64();
    return static_cast<int>(std::min<long long>(t, maxThreads));
}

ClientMatchBounds clientMatchBounds(long long lines, const StrPtr *matchlines)
{
    long long m = matchlines ? matchlines->Atoi64() : 0;
    if (!m)
        return {};
    m = std::clamp(m, 1LL, 100LL);
    // For 200 lines at 50 percent the bounds are 100 and 400: a shorter candidate cannot share
    // half of the base. Division rounds down, so 1 line at 50 percent gives 0 and 2, and the zero
    // lower bound turns the caller's filter off.
    return {lines * m / 100, lines * 100 / m};
}

bool clientMatchAccepted(long long lower, long long upper, long long matchlines)
{
    // The percentage is rounded down: 2 of 3 lines count as 66, enough for 66 but not for 67. An
    // empty base is refused before the division.
    return upper > 0 && lower * 100 / upper >= matchlines;
}

ClientMatchRun clientLastMatchRun()
{
    return lastRun;
}

void clientExactMatch(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *digest = client->GetVar("digest");
    StrPtr *confirm = client->GetVar("confirm", e);
    StrPtr *count = client->GetVar("count");
    if (e->Test())
        return;
    ReconcileHandle *h = ReconcileHandle::GetOrCreate(client, true, e);
    if (!h)
        return;
    h->BeginStage(client, StrRef("Matching digest"), 3);
    StageTotal(h, count);

    std::unique_ptr<FileSys> f;
    StrBuf pathVar;
    // The first candidate that passes every test wins. One that is already matched, unusable or
    // unreadable is passed over, and the reply is sent even if none is left.
    for (int i = 0; client->GetVar("toFile", i); ++i) {
        StrPtr *index = client->GetVar("index", i);
        if (index && h->IsMatched(index->Atoi64()))
            continue;
        pathVar.Clear();
        pathVar << "toFile" << i;
        f.reset(ClientSvc::FileFromPath(client, pathVar.Text(), "type", e));
        if (e->Test() || !f) {
            e->Clear();
            continue;
        }
        int st = f->Stat();
        if (!(st & (FSF_EXISTS | FSF_SYMLINK)) || !KindAgrees(f.get(), st))
            continue;
        if (!digest)
            continue;
        f->Translator(ClientSvc::XCharset(client, 1));
        StrBuf local;
        h->GetDigest(f.get(), local, e);
        if (e->Test()) {
            ClientSvc::ReportRefusedRead(client, e);
            e->Clear();
            continue;
        }
        if (local != *digest) {
            Step(h, 0);
            continue;
        }
        // The winner goes under the plain names toFile and index, which sets it apart from the
        // numbered candidates in the reply.
        client->SetVar("toFile", client->GetVar("toFile", i));
        if (index) {
            client->SetVar("index", index);
            h->AddMatched(index->Atoi64(), e);
            e->Clear();
        }
        Step(h, 1);
        break;
    }
    f.reset();
    client->Confirm(confirm);
}

void clientOpenMatch(Client *client, ClientFile *cf, Error *e)
{
    StrPtr *fromFile = client->GetVar("fromFile", e);
    StrPtr *key = fromFile ? client->GetVar("key", e) : nullptr;
    StrPtr *diffFlags = client->GetVar("diffFlags");
    if (e->Test())
        return;
    // A repeated open replaces the earlier variables. The close and ack calls read the candidates
    // from here, not from their own message.
    delete cf->matchVars;
    auto *vars = new StrBufDict;
    cf->matchVars = vars;
    vars->SetVar("fromFile", fromFile);
    vars->SetVar("key", key);
    vars->SetVar("diffFlags", diffFlags);
    for (int i = 0;; ++i) {
        StrPtr *index = client->GetVar("index", i);
        StrPtr *toFile = client->GetVar("toFile", i);
        // The list ends at the first number that lacks either value, so candidates must be
        // numbered from 0 without a gap.
        if (!index || !toFile)
            break;
        vars->SetVar("index", i, *index);
        vars->SetVar("toFile", i, *toFile);
    }
    for (const char *name : {"matchlines", "threads", "count"})
        vars->SetVar(name, client->GetVar(name));
}

// Leaves the best candidate as the plain toFile, index, lower and upper in matchVars; if no line
// is shared they are not set. Once a thread is started there must be no return before the last
// join, since the threads use this frame's base, flags and results.
void clientCloseMatch(Client *client, ClientFile *cf, Error *e)
{
    StrBufDict *vars = cf->matchVars;
    if (!vars) {
        e->Set(MsgSupp::NoParm) << "clientCloseMatch";
        return;
    }
    DiffFlags flags;
    flags.Init("");
    if (StrPtr *df = vars->GetVar("diffFlags"))
        flags.Init(df);

    ReconcileHandle *h = ReconcileHandle::GetOrCreate(client, true, e);
    if (!h)
        return;
    h->BeginStage(client, StrRef("Matching content"), 3);
    StageTotal(h, vars->GetVar("count"));

    FileSys *temp = cf->file;
    Timer timer;
    timer.Start();
    std::unique_ptr<Sequence> base = std::make_unique<Sequence>(temp, flags, e);
    h->sequenceCount += 1;
    h->sequenceMs += timer.Time();
    if (e->Test())
        return;
    long long lines = base->Lines();

    ClientMatchBounds bounds = clientMatchBounds(lines, vars->GetVar("matchlines"));
    bool sizeFilter = bounds.lower && bounds.upper;
    int threads = clientMatchThreads(vars->GetVar("threads"));

    ClientUser *ui = client->GetUi();
    auto newFile = [&](FileSysType type) {
        FileSys *f = ui ? ui->File(type) : FileSys::Create(type);
        if (f)
            f->contentCharSet = temp->contentCharSet;
        return f;
    };

    lastRun = {};
    Best best;
    std::set<std::string> seen;
    std::deque<Running> running;
    int results[maxThreads] = {};
    int started = 0;
    // Joining in start order offers the counts in candidate order, so a tie goes to the earlier
    // candidate however the threads finish.
    auto collectOldest = [&]() {
        pthread_join(running.front().id, nullptr);
        best.Offer(*running.front().result, running.front().candidate);
        running.pop_front();
    };
    // Starts the comparison of candidate i on a thread; false when none could be had.
    auto startThread = [&](int i, std::unique_ptr<FileSys> &f, Sequence *seq) {
        if (static_cast<int>(running.size()) == threads)
            collectOldest();
        FileSys *own = newFile(temp->type);
        if (!own)
            return false;
        own->Set(*temp->Path());
        // Slots are reused in turn. With 2 threads the starts use slots 0, 1, 0, and the third
        // start has already joined the first thread and read its slot.
        int *result = &results[started % threads];
        auto *c = new Comparison{own, base.get(), f.get(), seq, &flags, result};
        pthread_t id;
        if (pthread_create(&id, nullptr, ComparisonThread, c) != 0) {
            // On failure the caller still owns f and the sequence and compares them itself, so
            // only what was made here is deleted.
            delete own;
            delete c;
            return false;
        }
        f.release();
        running.push_back({id, i, result});
        ++started;
        lastRun.started = started;
        lastRun.peak = std::max(lastRun.peak, static_cast<int>(running.size()));
        return true;
    };

    for (int i = 0;; ++i) {
        StrPtr *toFile = vars->GetVar("toFile", i);
        if (!toFile)
            break;
        StrPtr *index = vars->GetVar("index", i);
        if (index && h->IsMatched(index->Atoi64()))
            continue;
        std::unique_ptr<FileSys> f(newFile(temp->type));
        if (!f)
            continue;
        f->Set(*toFile, e);
        if (e->Test()) {
            e->Clear();
            continue;
        }
        // The server may not have files outside the workspace read, as with every path it names.
        if (!ClientSvc::CheckFilePath(client, f.get(), e)) {
            client->OutputError(e);
            continue;
        }
        // The path as the file object holds it is the key, so a file listed twice is compared
        // once.
        if (!seen.insert(f->Path()->Text()).second)
            continue;
        // A sequence taken from the handle must be released on each way out: by the size filter,
        // by the thread or after the comparison in this thread.
        Sequence *seq = h->GetSequence(f.get(), flags, e);
        if (e->Test() || !seq) {
            ClientSvc::ReportRefusedRead(client, e);
            e->Clear();
            continue;
        }
        if (sizeFilter && (seq->Lines() < bounds.lower || seq->Lines() > bounds.upper)) {
            seq->Release();
            continue;
        }

        timer.Start();
        if (threads < 2 || !startThread(i, f, seq)) {
            // In the handler's thread, after the running ones, so candidate order holds.
            while (!running.empty())
                collectOldest();
            best.Offer(CommonLines(base.get(), seq), i);
            seq->Release();
            f.reset();
        }
        h->diffCount += 1;
        // For a threaded comparison this covers the start and any wait for the oldest thread, not
        // the comparison itself.
        h->diffMs += timer.Time();
        Step(h, 0);
    }
    timer.Start();
    while (!running.empty())
        collectOldest();
    h->diffMs += timer.Time();

    // The base was built on temp, so it goes before temp is closed, and only after the last thread
    // that reads it.
    base.reset();
    temp->Close(e);
    e->Clear();
    Step(h, 1);

    if (best.count > 0) {
        StrBuf index(*vars->GetVar("index", best.index));
        StrBuf toFile(*vars->GetVar("toFile", best.index));
        vars->SetVar("index", index);
        vars->SetVar("toFile", toFile);
        // The shared lines are set against the base's line count: 150 shared of 200 is stored as
        // lower 150 and upper 200, which is 75 percent.
        vars->SetVar("lower", best.count);
        vars->SetVar("upper", lines);
    }
}

void clientAckMatch(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *confirm = client->GetVar("confirm", e);
    if (e->Test())
        return;
    auto *cf = client->GetHandlers()->Get<ClientFile>(handle, e);
    if (!cf)
        return;
    StrBufDict *vars = cf->matchVars;
    StrPtr *fromFile = vars ? vars->GetVar("fromFile") : nullptr;
    StrPtr *key = vars ? vars->GetVar("key") : nullptr;
    if (!fromFile || !key) {
        e->Set(MsgSupp::NoParm) << "fromFile/key";
        return;
    }
    client->SetVar("fromFile", fromFile);
    client->SetVar("key", key);
    StrPtr *toFile = vars->GetVar("toFile");
    StrPtr *index = vars->GetVar("index");
    StrPtr *lower = vars->GetVar("lower");
    StrPtr *upper = vars->GetVar("upper");
    // All four are present only if clientCloseMatch found a match; otherwise the match part of the
    // reply is just fromFile and key.
    if (toFile && index && lower && upper) {
        client->SetVar("toFile", toFile);
        client->SetVar("index", index);
        client->SetVar("lower", lower);
        client->SetVar("upper", upper);
        ReconcileHandle *h = ReconcileHandle::GetOrCreate(client, false, e);
        StrPtr *matchlines = vars->GetVar("matchlines");
        // Without matchlines, or below its percentage, the pairing is still sent but the candidate
        // stays open to later searches.
        if (h && matchlines &&
            clientMatchAccepted(lower->Atoi64(), upper->Atoi64(), matchlines->Atoi64()))
            h->AddMatched(index->Atoi64(), e);
        e->Clear();
    }
    client->Confirm(confirm);
    // Deleted last, as the values put in the reply come from variables that belong to it.
    delete cf;
}
