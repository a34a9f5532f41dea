// ClientMerge2: the two-way merge of files without a base: their revision arrives whole, and
// the only decisions are theirs or yours. Leans on ClientMerge, FileSys and MD5.
#pragma once

#include "client/clientmerge.h"
#include "support/strbuf.h"

// Keeps two files, the workspace one and their temporary, and reduces the whole merge to a choice
// between them. The counts and digests filled in while their revision arrives are what the getters
// hand out, so they mean something only after Close. There is no base and no result file, and
// those getters return null.
class MD5;

class ClientMerge2 : public ClientMerge
{
public:
    ClientMerge2(ClientUser *ui, FileSysType type, FileSysType theirType);
    ~ClientMerge2() override;

    MergeStatus AutoResolve(MergeForce force) override;
    MergeStatus Resolve(Error *e) override;
    // There is no edited result to inspect, so detection gives skip and any state is acceptable.
    MergeStatus DetectResolve() const override { return 1; }
    int IsAcceptable() const override { return 1; }

    FileSys *GetBaseFile() const override { return nullptr; }
    FileSys *GetYourFile() const override { return yours; }
    FileSys *GetTheirFile() const override { return theirs; }
    FileSys *GetResultFile() const override { return nullptr; }

    int GetYourChunks() const override { return yourChunks; }
    int GetTheirChunks() const override { return theirChunks; }
    int GetBothChunks() const override { return bothChunks; }
    int GetConflictChunks() const override { return conflictChunks; }

    const StrPtr *GetYourDigest() const override { return &yourDigest; }
    const StrPtr *GetTheirDigest() const override { return &theirDigest; }

    void CopyDigest(const StrPtr *digest, Error *e) override;

    void Open(const StrPtr *name, Error *e, CharSetCvt *cvt, int charset) override;
    void Write(const StrPtr *data, const StrPtr *bits, Error *e) override;
    void Close(Error *e) override;
    void Select(MergeStatus stat, Error *e) override;
    void Chmod(const char *perms, Error *e) override;
    using ClientMerge::Chmod;
    void SetTheirModTime(const StrPtr *modTime) override;

private:
    FileSys *yours;
    // Both files are owned; this one becomes null once Select has moved it over yours.
    FileSys *theirs;
    MD5 *theirChecksum;
    StrBuf baseDigest;
    StrBuf yourDigest;
    StrBuf theirDigest;
    // At most one of the four counts is 1, as the file is judged as a single chunk.
    int yourChunks = 0;
    int theirChunks = 0;
    int conflictChunks = 0;
    int bothChunks = 0;
    int hasDigests = 0;
    long long theirModTime = 0;
};
