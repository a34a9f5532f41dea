// Ignore: decides whether a local file or directory is left out, from ignore files found above it
// and built-in defaults, each line turned into view-map patterns. Leans on MapHalf, MapTable,
// VVarArray/VVarTree, PathSys and FileSys.
#pragma once

#include "map/maphalf.h"
#include "support/strbuf.h"
#include "support/vvararray.h"
#include "support/vvartree.h"

class Error;
class FileSys;
class StrArray;
class StrRef;

// One rule: a pattern and whether it keeps (negated) what it matches. Markers ("#FILE ...",
// "#LINE n:...") share the list and never match a path.
class IgnoreMap
{
public:
    explicit IgnoreMap(const StrPtr &text, int neg = 0) : pattern(text), negated(neg) {}

    MapHalf pattern;
    unsigned char negated;
};

// Borrowed entry pointers.
class IgnorePtrArray : public VVarArray
{
public:
    void PutItem(IgnoreMap *m) { *New() = m; }
    IgnoreMap *GetItem(int i) const { return static_cast<IgnoreMap *>(Get(i)); }
    int Compare(const void *a, const void *b) override;
    void Destroy(void *) override {}
};

// Owned entries: PutItem stores a copy.
class IgnoreArray : public IgnorePtrArray
{
public:
    IgnoreArray() = default;
    IgnoreArray(const IgnoreArray &) = delete;
    IgnoreArray &operator=(const IgnoreArray &) = delete;
    ~IgnoreArray() override;

    void PutItem(IgnoreMap *m);
    void Destroy(void *item) override;
};

struct IgnoreItem
{
    StrBuf path;
    IgnoreArray *entries = nullptr;
};

// The parse cache, by ignore-file path. A file that could not be read stays with no entries.
class IgnoreTable : public VVarTree
{
public:
    IgnoreTable() = default;
    ~IgnoreTable() override { Clear(); }

    IgnoreItem *GetItem(const StrRef &path);
    IgnoreItem *PutItem(const StrRef &path, Error *e);

    int Compare(const void *a, const void *b) const override;
    void *Copy(const void *item) const override;
    void Delete(void *item) const override;
    void Dump(void *item, StrBuf &buf) const override;
    using VVarTree::Dump;
};

class Ignore
{
public:
    Ignore();
    ~Ignore();
    Ignore(const Ignore &) = delete;
    Ignore &operator=(const Ignore &) = delete;

    int Reject(const StrPtr &path, const StrPtr &ignoreSetting, const char *configName,
               StrBuf *why = nullptr);
    int RejectDir(const StrPtr &path, const StrPtr &ignoreSetting, const char *configName,
                  StrBuf *why = nullptr);
    int List(const StrPtr &path, const StrPtr &ignoreSetting, const char *configName,
             StrArray *out);
    int GetIgnoreFiles(const StrPtr &ignoreSetting, int withPaths, int withNames, StrArray &out);

    int Build(const StrPtr &path, const StrPtr &ignoreSetting, const char *configName);
    int RejectCheck(const StrPtr &path, int isDir, StrBuf *why);

    void BuildIgnoreFiles(const StrPtr &ignoreSetting);
    void InsertDefaults(IgnorePtrArray *list);
    int ParseFile(FileSys *file, const char *dir, IgnoreArray *entries);
    static void Insert(StrArray *out, const char *pattern, const char *dir, int line);

private:
    IgnoreTable *ignoreTable;
    IgnorePtrArray *ignoreList = nullptr;
    IgnoreArray *defaults = nullptr;
    StrBuf dirDepth;
    StrBuf foundDepth;
    StrBuf configName;
    StrArray *ignoreFiles;
    StrBuf ignoreStr;
    int relatives = 0;
    // The names changed since the rule list was last replaced: a full build must take them in.
    bool namesChanged = false;
};
