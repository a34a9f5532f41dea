// ReconcileHandle: the state one reconcile exchange keeps between its messages (registered under
// "skipAdd"): the files the edit checks saw, the stage's progress, the match caches and counts.
// Leans on LastChance, VVarTree, VVarArray and ClientProgressReport.
#pragma once

#include <cstdint>
#include <memory>

#include "support/handler.h"
#include "support/strbuf.h"
#include "support/vvararray.h"
#include "support/vvartree.h"

class Client;
class ClientProgressReport;
class Error;
class FileSys;
class Sequence;
class StatAhead;
struct DiffFlags;
class StrArray;

// Two owned strings: a key and its value.
struct StrStr
{
    StrStr(const char *k, const char *v) : key(k), value(v) {}
    StrBuf key;
    StrBuf value;
};

// Path to the MD5 digest of its content.
class DigestTree : public VVarTree
{
public:
    ~DigestTree() override { Clear(); }
    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;
};

struct SequenceItem
{
    StrBuf path;
    Sequence *sequence = nullptr; // owned by the tree that holds the item
};

// Path to its loaded line sequence; the tree deletes the sequences when it goes.
class SequenceTree : public VVarTree
{
public:
    ~SequenceTree() override;
    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;
    // Deletes every sequence held, then empties the tree.
    void DeleteSequences();
};

// 64-bit integers kept in the item pointers themselves, one above their value: the tree takes a
// null item for a failed copy, so 0 (the first candidate index) must not be stored as null. -1,
// which no index takes, is the one value it cannot hold.
class ZVINT64Tree : public VVarTree
{
public:
    ~ZVINT64Tree() override { Clear(); }
    static void *Item(int64_t v)
    {
        return reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint64_t>(v) + 1));
    }
    static int64_t Value(const void *item)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(item)) - 1);
    }
    // By value; never by a difference that could overflow.
    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override { return const_cast<void *>(item); }
    void Delete(void *) const override {}
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;
};

// The order the scan sorts and merges file names in: bytes when the process-wide case mode is
// exact, ASCII case folded otherwise. Every sort and merge of one scan uses it.
int ReconcileCompare(const char *a, const char *b);

// The indices 0 to n-1 of a StrArray in the order of its strings, sorted once on construction.
class StrArraySortedIndices : public VVarArray
{
public:
    explicit StrArraySortedIndices(const StrArray *strings);
    ~StrArraySortedIndices() override;
    StrArraySortedIndices(const StrArraySortedIndices &) = delete;
    StrArraySortedIndices &operator=(const StrArraySortedIndices &) = delete;

    int Index(int i) const { return *static_cast<const int *>(Get(i)); }
    int Compare(const void *a, const void *b) override;
    void Destroy(void *) override {}

private:
    const StrArray *strings;
    int *indices;
    int folded;
};

class ReconcileHandle : public LastChance
{
public:
    ReconcileHandle();
    ~ReconcileHandle() override;

    // The exchange's handle; made and installed when there is none and create is set. Null when
    // there is none to give (installing failed, or the name holds another kind: e says why).
    static ReconcileHandle *GetOrCreate(Client *client, bool create, Error *e);
    static const StrRef &Name();

    // Starts a stage of the given progress type unless it is already the current one.
    void BeginStage(Client *client, const StrPtr &name, int type);
    // One step of the stage's progress; the final report when it reaches its total.
    void Step();
    void ReportPerfStats();

    // The MD5 of the file's translated content, computed once per path (reconcilecaches.cc).
    void GetDigest(FileSys *f, StrBuf &digest, Error *e);
    // The file's line sequence, loaded once per path and reattached to f afterwards; the cache
    // owns it.
    Sequence *GetSequence(FileSys *f, const DiffFlags &flags, Error *e);
    // Candidate indexes already paired in this exchange.
    bool IsMatched(int64_t index) const { return matched.GetNode(ZVINT64Tree::Item(index)); }
    void AddMatched(int64_t index, Error *e);

    // The edit check's stat of its file (its status bits in status), taken ahead on a worker
    // thread when the message was received with others (reconcilestatahead.cc); then the files
    // of the next received edit messages are queued. True when it was taken ahead: the path
    // then passed the path rule's checks by name in the tree as it is now.
    bool EditStat(Client *client, FileSys *f, int &status);

    int missing = 0;
    std::unique_ptr<StrArray> knownFiles;
    std::unique_ptr<ClientProgressReport> progress;
    StrBuf stage;
    int64_t digestCount = 0, digestMs = 0;
    int64_t sequenceCount = 0, sequenceMs = 0;
    int64_t diffCount = 0, diffMs = 0;
    DigestTree digests;
    SequenceTree sequences;
    ZVINT64Tree matched;

private:
    void QueueStatsAhead(Client *client);
    // Stops the threads; their counts are kept for reconcileLastStatAhead.
    void EndStatAhead();

    std::unique_ptr<FileSys> statProbe; // runs the path checks on queued paths
    std::unique_ptr<StatAhead> statAhead;
    long long statScanned = 0; // the last received message looked at for a path to queue
};

// What the last exchange of this thread that took stats ahead did: paths queued, stats the
// worker threads had made when the handler asked, and how many of those it waited for (for
// tests and measurement).
struct ReconcileStatAheadCounts
{
    long long queued = 0;
    long long ahead = 0;
    long long waited = 0;
};
ReconcileStatAheadCounts reconcileLastStatAhead();

// Turns every backslash into a slash, in place.
void convertSlash(char *path);
