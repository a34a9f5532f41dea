// ClientMerge3 and ClientMerge32: the three-way merge, which splits the server's stream of
// selected blocks into base, theirs and a result with marker lines, and counts the changes;
// ClientMerge32 serves files without a common base. Leans on ClientMerge, FileSys and MD5.
#pragma once

#include "client/clientmerge.h"
#include "support/strbuf.h"

class MD5;

class ClientMerge3 : public ClientMerge
{
public:
    ClientMerge3(ClientUser *ui, FileSysType type, FileSysType resType, FileSysType theirType,
                 FileSysType baseType);
    ~ClientMerge3() override;

    MergeStatus AutoResolve(MergeForce force) override;
    MergeStatus Resolve(Error *e) override;
    MergeStatus DetectResolve() const override;
    int IsAcceptable() const override;

    FileSys *GetBaseFile() const override { return base; }
    FileSys *GetYourFile() const override { return yours; }
    FileSys *GetTheirFile() const override { return theirs; }
    FileSys *GetResultFile() const override { return result; }

    int GetYourChunks() const override { return yourChunks; }
    int GetTheirChunks() const override { return theirChunks; }
    int GetBothChunks() const override { return bothChunks; }
    int GetConflictChunks() const override { return conflictChunks; }

    const StrPtr *GetMergeDigest() const override;
    const StrPtr *GetYourDigest() const override { return &yourDigest; }
    const StrPtr *GetTheirDigest() const override { return &theirDigest; }

    void SetNames(const StrPtr *baseName, const StrPtr *theirName, const StrPtr *yourName) override;
    void SetShowAll() override { showAll = 1; }
    void SetDiffFlags(const StrPtr *flags) override;

    void Open(const StrPtr *name, Error *e, CharSetCvt *cvt, int charset) override;
    void Write(const StrPtr *data, const StrPtr *bits, Error *e) override;
    void Close(Error *e) override;
    void Select(MergeStatus stat, Error *e) override;
    void Chmod(const char *perms, Error *e) override;
    using ClientMerge::Chmod;
    void SetTheirModTime(const StrPtr *modTime) override;

    // Whether the file holds one of the five marker lines; an unreadable file holds none.
    int CheckForMarkers(FileSys *f, Error *e) const;

protected:
    int IsShowAll() const { return showAll; }

private:
    const StrBuf &MarkerFor(int bits) const;
    void Mark(const StrBuf &marker, Error *e);
    // After an edit or a merge tool run: the new suggestion.
    MergeStatus Redetect(MergeStatus suggest);

    StrBuf markerOriginal, markerTheirs, markerYours, markerBoth, markerEnd;
    FileSys *yours;
    FileSys *base;
    FileSys *theirs;
    FileSys *result;
    MD5 *yourChecksum;
    MD5 *theirChecksum;
    MD5 *mergedChecksum;
    StrBuf yourDigest, theirDigest, mergedDigest;
    int yourChunks = 0;
    int theirChunks = 0;
    int conflictChunks = 0;
    int bothChunks = 0;
    int oldBits = 0;
    int markersInFile = 0;
    int showAll = 0;
    int needNl = 0;
    StrBuf diffFlags;
    CharSetCvt *theirCvt = nullptr;
    CharSetCvt *resultCvt = nullptr;
    long long theirModTime = 0;
};

class ClientMerge32 : public ClientMerge3
{
public:
    using ClientMerge3::ClientMerge3;
    MergeStatus AutoResolve(MergeForce force) override;
};
