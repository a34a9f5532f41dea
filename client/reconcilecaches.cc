// The reconcile handle's match caches: each candidate's digest and line sequence computed once
// per exchange, keyed by path, and the indexes already paired. Leans on FileSys and Sequence.
#include "client/reconcilehandle.h"

#include <memory>

#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/timer.h"

void ReconcileHandle::GetDigest(FileSys *f, StrBuf &digest, Error *e)
{
    StrStr key(f->Path()->Text(), "");
    if (auto *cached = static_cast<StrStr *>(digests.Get(&key))) {
        digest.Set(cached->value);
        return;
    }
    Timer timer;
    timer.Start();
    digest.Clear();
    f->Digest(&digest, e);
    digestCount += 1;
    digestMs += timer.Time();
    if (e->Test())
        return;
    StrStr item(f->Path()->Text(), digest.Text());
    Error ignored; // without room in the cache the digest is just computed again
    digests.Put(&item, &ignored, VVarTree::PutAdd);
}

Sequence *ReconcileHandle::GetSequence(FileSys *f, const DiffFlags &flags, Error *e)
{
    SequenceItem key;
    key.path.Set(*f->Path());
    if (auto *cached = static_cast<SequenceItem *>(sequences.Get(&key))) {
        Sequence *seq = cached->sequence;
        seq->Reuse(f, e);
        if (e->Test())
            return nullptr;
        // A file cut shorter since it was loaded would have its old lines read past its end.
        if (seq->Start(seq->Lines()) <= seq->Size())
            return seq;
        sequences.Remove(&key);
        delete seq;
    }
    Timer timer;
    timer.Start();
    auto seq = std::make_unique<Sequence>(f, flags, e);
    sequenceCount += 1;
    sequenceMs += timer.Time();
    if (e->Test())
        return nullptr;
    key.sequence = seq.get();
    if (!sequences.Put(&key, e, VVarTree::PutAdd))
        return nullptr;
    return seq.release();
}

void ReconcileHandle::AddMatched(int64_t index, Error *e)
{
    matched.Put(ZVINT64Tree::Item(index), e, VVarTree::PutAdd);
}
