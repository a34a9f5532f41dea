// ClientFile: one workspace file being received, kept under the server's handle name from its
// open message to its close. Leans on LastChance, FileSys and MD5.
#pragma once

#include "support/handler.h"
#include "support/strbuf.h"

class ClientProgressReport;
class FileSys;
class MD5;
class StrBufDict;
class StrIntsTree;

class ClientFile : public LastChance
{
public:
    explicit ClientFile(FileSys *f = nullptr) : file(f) {}
    ~ClientFile() override;

    FileSys *file = nullptr;         // owned: the target, or a local temporary for it
    FileSys *indirectFile = nullptr; // owned: the real target when file is a temporary
    int isDiff = 0;                  // compared, never installed
    StrBuf diffName;
    StrBuf diffFlags;
    StrBuf symlinkText;
    StrBuf serverDigest; // empty: nothing to check at commit
    MD5 *checksum = nullptr;
    StrBufDict *matchVars = nullptr;
    ClientProgressReport *progress = nullptr;
    StrIntsTree *chunkOffsets = nullptr;
    // Rebuilt from a chunk map: written out of order, so digested from the finished file.
    int chunked = 0;
    // The "fileSize" the open announced; -1 when it named none.
    long long fileSize = -1;
    // Bytes of the map's chunks that have not arrived yet: the close refuses the file until 0.
    long long chunkBytesDue = 0;
};
