// ChunkMap and files: a map built from a file's contents (a large one read a window at a time
// and chunked by a few threads), and map files written in one piece and read back. Leans on
// FileSys and ChunkMapBuilder.
#include "support/chunkmap.h"

#include <atomic>
#include <memory>

#include "support/chunkmapbuilder.h"
#include "support/error.h"
#include "sys/filesys.h"

void ChunkMap::Create(const StrPtr &path, Error *e, int guard)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(path);
    f->guard = guard;
    f->Open(FOM_READ, e);
    if (e->Test())
        return;
    long long size = f->GetSize();
    int fd = f->GetFd();
    if (fd >= 0 && size >= static_cast<long long>(ChunkMapBuilder::ParallelMinSize)) {
        // Read, not mapped: a file cut short by another program is then an error of this
        // file, not a signal that ends the process. The first failure is kept.
        std::atomic<int> failure{0};
        auto fill = [fd, &failure](char *to, uint64_t offset, size_t n) {
            int failed = FileSys::ReadAt(fd, to, static_cast<long long>(offset), n);
            int none = 0;
            if (failed)
                failure.compare_exchange_strong(none, failed);
            return !failed;
        };
        std::unique_ptr<StrBuf> bytes =
            ChunkMapBuilder::BuildParallel(static_cast<uint64_t>(size), fill);
        if (!bytes) {
            FileSys::ReadAtFailed(failure.load(), path, e);
        } else {
            FreeBuf();
            buf = bytes.release();
            ownBuf = true;
            Parse("Create", "", e);
        }
    } else {
        Create(f.get(), e);
    }
    Error ce;
    f->Close(&ce);
}

void ChunkMap::Create(FileSys *f, Error *e, MD5 *md5)
{
    if (e->Test())
        return;
    long long at = f->Tell();
    f->Seek(0, e);
    if (e->Test())
        return;
    // Read straight into the builder, in pieces as large as a chunk may be.
    ChunkMapBuilder builder(md5);
    const int piece = static_cast<int>(GetCDCMaxSize());
    for (;;) {
        int n = f->Read(builder.Room(piece), piece, e);
        if (n <= 0 || e->Test())
            break;
        builder.Commit(n);
    }
    if (e->Test())
        return;
    builder.Finish(e);
    if (e->Test())
        return;
    FreeBuf();
    buf = builder.TakeResult().release();
    ownBuf = true;
    f->Seek(at, e);
    if (e->Test())
        return;
    Parse("Create", "", e);
}

void ChunkMap::Write(const StrPtr &path, Error *e)
{
    std::unique_ptr<FileSys> target(FileSys::Create(FTYPE_BINARY));
    target->Set(path);
    std::unique_ptr<FileSys> temp(FileSys::Create(FTYPE_BINARY));
    temp->SetDeleteOnClose();
    temp->MakeLocalTemp(path.Text());
    temp->perms = FPERM_READWRITE;
    temp->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    if (buf)
        temp->Write(buf->Text(), buf->Length(), e);
    if (e->Test()) {
        Error ce;
        temp->Close(&ce);
        return;
    }
    temp->Close(e);
    if (e->Test())
        return;
    // A map that never reached its name is an error, not a success with nothing on disk.
    temp->Rename(target.get(), e);
    if (e->Test())
        return;
    target->Chmod(FPERM_READONLY, e);
}

void ChunkMap::Read(const StrPtr &path, Error *e)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(path);
    f->Open(FOM_READ, e);
    if (e->Test())
        return;
    long long size = f->GetSize();
    if (size < 0 || size > 0x7fff0000LL) {
        e->Sys("ChunkMap::Read", "size");
        Error ce;
        f->Close(&ce);
        return;
    }
    if (!buf || !ownBuf) {
        FreeBuf();
        buf = new StrBuf;
        ownBuf = true;
    }
    buf->Clear();
    char *to = buf->AppendRoom(static_cast<int>(size));
    long long got = 0;
    while (got < size && !e->Test()) {
        int n = f->Read(to + got, static_cast<int>(size - got), e);
        if (n <= 0)
            break;
        got += n;
    }
    buf->SetLength(static_cast<int>(got));
    buf->NulTerminate();
    Error ce;
    f->Close(&ce);
    if (e->Test())
        return;
    if (got < size) {
        e->Sys("ChunkMap::Read", "short");
        return;
    }
    Parse("disk", path.Text(), e);
}
