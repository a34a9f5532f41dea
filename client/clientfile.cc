// ClientFile: the digest hook comes off the file before the file goes, so nothing writes into a
// freed MD5; a file still marked delete-on-close is removed by the file layer.
#include "client/clientfile.h"

#include "client/clientprogressreport.h"
#include "client/strinttree.h"
#include "support/md5.h"
#include "support/strbufdict.h"
#include "sys/filesys.h"

ClientFile::~ClientFile()
{
    if (file)
        file->SetDigest(nullptr);
    delete file;
    delete indirectFile;
    delete checksum;
    delete matchVars;
    delete progress;
    delete chunkOffsets;
}
