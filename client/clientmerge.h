// ClientMerge: one file's merge during a resolve, fed block by block by the merge handlers and
// decided by the user or a resolver. Leans on LastChance (registered under the server's handle).
#pragma once

#include "support/handler.h"
#include "support/strbuf.h"
#include "sys/filesystype.h"

class CharSetCvt;
class ClientUser;
class Error;
struct ErrorId;
class FileSys;
class StrPtr;

// 0 quit, 1 skip, 2 accept merged, 3 accept edited result, 4 accept theirs, 5 accept yours.
using MergeStatus = int;
// 0 automatic, 1 safe, 2 forced.
using MergeForce = int;
// 0 two-way, 1 three-way, 2 three-way without base.
using MergeType = int;

class ClientMerge : public LastChance
{
public:
    explicit ClientMerge(ClientUser *u) : ui(u) {}
    ~ClientMerge() override = default;

    virtual MergeStatus AutoResolve(MergeForce force) = 0;
    virtual MergeStatus Resolve(Error *e) = 0;
    virtual MergeStatus DetectResolve() const = 0;
    virtual int IsAcceptable() const = 0;

    virtual FileSys *GetBaseFile() const = 0;
    virtual FileSys *GetYourFile() const = 0;
    virtual FileSys *GetTheirFile() const = 0;
    virtual FileSys *GetResultFile() const = 0;

    virtual int GetYourChunks() const = 0;
    virtual int GetTheirChunks() const = 0;
    virtual int GetBothChunks() const = 0;
    virtual int GetConflictChunks() const = 0;

    virtual const StrPtr *GetMergeDigest() const { return nullptr; }
    virtual const StrPtr *GetYourDigest() const { return nullptr; }
    virtual const StrPtr *GetTheirDigest() const { return nullptr; }

    // Base name, their name, your name: the names in the marker lines.
    virtual void SetNames(const StrPtr *, const StrPtr *, const StrPtr *) {}
    virtual void CopyDigest(const StrPtr *, Error *) {}
    virtual void SetShowAll() {}
    virtual void SetDiffFlags(const StrPtr *) {}

    virtual void Open(const StrPtr *name, Error *e, CharSetCvt *cvt, int charset) = 0;
    virtual void Write(const StrPtr *data, const StrPtr *bits, Error *e) = 0;
    virtual void Close(Error *e) = 0;
    virtual void Select(MergeStatus stat, Error *e) = 0;
    virtual void Chmod(const char *perms, Error *e) = 0;
    virtual void SetTheirModTime(const StrPtr *modTime) = 0;
    virtual int Chmod(char *perms, Error *e)
    {
        Chmod(static_cast<const char *>(perms), e);
        return 0;
    }

    // Asks the yes/no question until the answer starts with y or n; a failed prompt is no.
    int Verify(const Error *message, Error *e);

    // The names of the open message that started the merge, kept for resolvers that show them.
    void KeepNames(const StrPtr *baseName, const StrPtr *theirName, const StrPtr *yourName)
    {
        keptBase.Set(baseName ? baseName->Text() : "");
        keptTheirs.Set(theirName ? theirName->Text() : "");
        keptYours.Set(yourName ? yourName->Text() : "");
    }
    const StrPtr &GetBaseName() const { return keptBase; }
    const StrPtr &GetTheirName() const { return keptTheirs; }
    const StrPtr &GetYourName() const { return keptYours; }

    // Types of yours, the result, theirs and the base.
    static ClientMerge *Create(ClientUser *ui, FileSysType type, FileSysType resType,
                               FileSysType theirType, FileSysType baseType, MergeType kind);
    static ClientMerge *Create(ClientUser *ui, FileSysType type1, FileSysType type2, MergeType kind)
    {
        return Create(ui, type1, type2, type2, type1, kind);
    }

protected:
    // Sets the permission of f from "rw" (read-write) or anything else (read-only).
    static void ChmodFile(FileSys *f, const char *perms, Error *e);
    // Tells the user of a message with up to four numeric arguments.
    void Tell(const ErrorId &id, int a, int b = -1, int c = -1, int d = -1);

    ClientUser *ui; // not owned

private:
    StrBuf keptBase, keptTheirs, keptYours;
};
