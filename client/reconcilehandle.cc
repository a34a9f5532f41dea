// ReconcileHandle and its trees: made at the first reconcile message of an exchange, found by
// name by the later ones, and deleted by the flush (or with the client's handle table).
#include "client/reconcilehandle.h"

#include <cstring>

#include "client/client.h"
#include "client/clientprogressreport.h"
#include "client/clientuser.h"
#include "diff/sequence.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strref.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"
#include "sys/statahead.h"

// Keeps what one reconcile exchange must remember between its messages: caches, pairings, progress
// and timing counts. GetOrCreate finds the handle by its fixed name or installs a new one, and
// BeginStage and Step then drive the progress shown. The trees copy items on insertion and order
// paths by bytes, whatever the case mode, while the sorted index follows that mode. Sequences are
// held by bare pointer, so they need their own deletion step before a tree is emptied.
int DigestTree::Compare(const void *a, const void *b) const
{
    return std::strcmp(static_cast<const StrStr *>(a)->key.Text(),
                       static_cast<const StrStr *>(b)->key.Text());
}

void *DigestTree::Copy(const void *item) const
{
    auto *s = static_cast<const StrStr *>(item);
    return new StrStr(s->key.Text(), s->value.Text());
}

void DigestTree::Delete(void *item) const
{
    delete static_cast<StrStr *>(item);
}

void DigestTree::Dump(void *, StrBuf &) const {}

SequenceTree::~SequenceTree()
{
    // Done here because a base class destructor can no longer reach this class's Delete.
    DeleteSequences();
}

void SequenceTree::DeleteSequences()
{
    // Delete frees only the item, so the sequences must go before Clear drops the last pointers to
    // them.
    for (VarTreeNode *n = FirstNode(); n; n = n->Next()) {
        auto *item = static_cast<SequenceItem *>(n->Item());
        delete item->sequence;
        item->sequence = nullptr;
    }
    Clear();
}

int SequenceTree::Compare(const void *a, const void *b) const
{
    return std::strcmp(static_cast<const SequenceItem *>(a)->path.Text(),
                       static_cast<const SequenceItem *>(b)->path.Text());
}

void *SequenceTree::Copy(const void *item) const
{
    auto *s = static_cast<const SequenceItem *>(item);
    auto *copy = new SequenceItem;
    copy->path.Set(s->path);
    // The pointer is shared, not the sequence duplicated: GetSequence puts in a local key, and the
    // tree's copy then owns what it points to.
    copy->sequence = s->sequence;
    return copy;
}

void SequenceTree::Delete(void *item) const
{
    // Leaves the sequence alone, since GetSequence removes an entry first and deletes its sequence
    // afterwards.
    delete static_cast<SequenceItem *>(item);
}

void SequenceTree::Dump(void *, StrBuf &) const {}

int ZVINT64Tree::Compare(const void *a, const void *b) const
{
    int64_t x = Value(a), y = Value(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

void ZVINT64Tree::Dump(void *item, StrBuf &buf) const
{
    buf << static_cast<long long>(Value(item));
}

int ReconcileCompare(const char *a, const char *b)
{
    return StrPtr::caseUse == 0 ? std::strcmp(a, b) : StrPtr::CCompare(a, b);
}

// The case mode is read once into folded, so all comparisons of this array agree even if the mode
// changes later. For the strings "b", "a" the sorted indices are 1, 0.
StrArraySortedIndices::StrArraySortedIndices(const StrArray *s)
    : strings(s), indices(new int[s->Count() > 0 ? s->Count() : 1]), folded(StrPtr::caseUse != 0)
{
    for (int i = 0; i < s->Count(); ++i) {
        indices[i] = i;
        *New() = &indices[i];
    }
    Sort(0, Count());
}

StrArraySortedIndices::~StrArraySortedIndices()
{
    delete[] indices;
}

int StrArraySortedIndices::Compare(const void *a, const void *b)
{
    const char *x = strings->Get(*static_cast<const int *>(a))->Text();
    const char *y = strings->Get(*static_cast<const int *>(b))->Text();
    return folded ? StrPtr::CCompare(x, y) : std::strcmp(x, y);
}

ReconcileHandle::ReconcileHandle() : knownFiles(std::make_unique<StrArray>()) {}

ReconcileHandle::~ReconcileHandle()
{
    // The worker thread is stopped before the rest of the state is taken down.
    EndStatAhead();
    knownFiles.reset();
    progress.reset();
    ReportPerfStats();
    matched.Clear();
    sequences.DeleteSequences();
    digests.Clear();
    stage.Clear();
}

const StrRef &ReconcileHandle::Name()
{
    static const StrRef name("skipAdd", 7);
    return name;
}

ReconcileHandle *ReconcileHandle::GetOrCreate(Client *client, bool create, Error *e)
{
    Handlers *table = client->GetHandlers();
    if (auto *held = table->Get<ReconcileHandle>(&Name(), e, false))
        return held;
    // No entry leaves e clear and goes on to create one. An error means the name is held by
    // something else, which must not be replaced.
    if (e->Test() || !create)
        return nullptr;
    auto *h = new ReconcileHandle;
    table->Install(&Name(), h, e);
    if (e->Test()) {
        // After a failed install the table does not hold the handle, so it is freed here.
        delete h;
        return nullptr;
    }
    return h;
}

void ReconcileHandle::BeginStage(Client *client, const StrPtr &name, int type)
{
    // Only the name is compared, so each message of a stage can call this without restarting the
    // progress.
    if (stage == name)
        return;
    stage.Set(name);
    // The old report ends before the user interface is asked for a new one.
    progress.reset();
    ClientUser *ui = client->GetUi();
    progress = std::make_unique<ClientProgressReport>(ui ? ui->CreateProgress(type) : nullptr);
    progress->Description(name);
    if (type == 3)
        progress->Units(2);
    else if (type == 6)
        progress->Units(7);
    progress->DoReport(0);
}

void ReconcileHandle::Step()
{
    if (!progress)
        return;
    progress->Increment(1);
    // With a total of 3 the third step sends the final report. A total of 0 never does.
    if (progress->GetTotal() > 0 && progress->GetPosition() == progress->GetTotal())
        progress->DoReport(1);
}

void ReconcileHandle::ReportPerfStats()
{
    // Silent when nothing was counted, so exchanges that compared no content print no row of
    // zeros.
    if (!zvtunable.IsSet(DT_PERF) || (!digestCount && !sequenceCount && !diffCount))
        return;
    zvdebug.printf("Reconcile performance stats:\n");
    zvdebug.printf("Digest/Sequence/Diff count+time(ms):\n");
    zvdebug.printf("%d+%d %d+%d %d+%d\n", static_cast<int>(digestCount), static_cast<int>(digestMs),
                   static_cast<int>(sequenceCount), static_cast<int>(sequenceMs),
                   static_cast<int>(diffCount), static_cast<int>(diffMs));
}

void convertSlash(char *path)
{
    for (; *path; ++path)
        if (*path == '\\')
            *path = '/';
}
