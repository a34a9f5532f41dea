// FileIOApple: writing splits the stream into the data file and the AppleDouble file; reading
// joins them again, the AppleDouble entries first and the data fork last.
#include "sys/fileioapple.h"

#include "msgs/msgsupp.h"
#include "support/datetime.h"
#include "support/error.h"
#include "sys/pathsys.h"

#include <vector>

// Splits a written AppleSingle stream over a data file and a '%' file, and joins the two for
// reading. Writes pass through split: the data fork goes to the data file, and the rest waits in
// combine until Close puts it in the '%' file, so the pair is incomplete before Close. Open for
// read loads the stream into combine, which Read then drains. Status and attribute calls work on
// both files.
FileIOApple::FileIOApple()
    : dataFile(FileSys::Create(FTYPE_BINARY)), doubleFile(FileSys::Create(FTYPE_BINARY))
{
}

FileIOApple::~FileIOApple() = default;

void FileIOApple::Set(const StrPtr &name)
{
    Error e;
    Set(name, &e);
}

void FileIOApple::Set(const StrPtr &name, Error *e)
{
    FileIO::Set(name, e);
    dataFile->Set(name, e);
    // dir/name pairs with dir/%name.
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->SetCharSet(pathCharSet);
    dir->Set(name);
    StrBuf leaf, pct;
    // ToParent shortens dir to its parent and hands back the last part, so src/icon gives src and
    // icon, and the second path is src/%icon.
    dir->ToParent(&leaf);
    pct << "%" << leaf;
    std::unique_ptr<PathSys> doublePath(PathSys::Create());
    doublePath->SetCharSet(pathCharSet);
    doublePath->SetLocal(*dir, pct);
    doubleFile->Set(*doublePath, e);
}

void FileIOApple::Open(FileOpenMode m, Error *e)
{
    mode = m;
    if (m == FOM_WRITE) {
        // The data file's handler is added ahead of combine so that the data fork lands there and
        // combine keeps the remaining entries.
        dataFork = std::make_unique<DataFork>(dataFile.get());
        split.AddHandler(dataFork.get());
        split.AddHandler(&combine);
        return;
    }
    if (m != FOM_READ)
        return;
    split.AddHandler(&combine);
    doubleFile->Open(FOM_READ, e);
    if (e->Test()) {
        e->Set(MsgSupp::AppleReadHeader);
        return;
    }
    std::vector<char> block(static_cast<size_t>(FileSys::BufferSize()));
    int n;
    while ((n = doubleFile->Read(block.data(), int(block.size()), e)) > 0 && !e->Test())
        split.Write(block.data(), n, e);
    split.Done(e);
    doubleFile->Close(e);
    // A '%' file that already carried a data fork supplies the whole stream; reading the data file
    // as well would add a second one.
    if (e->Test() || combine.HasDataFork())
        return;
    dataFile->Open(FOM_READ, e);
    if (e->Test()) {
        e->Set(MsgSupp::AppleReadData);
        return;
    }
    // Entry 1 is the data fork in the AppleSingle format. The data file holds bare bytes without a
    // header, so the entry is opened and closed by hand.
    combine.WriteOpen(1, e);
    while ((n = dataFile->Read(block.data(), int(block.size()), e)) > 0 && !e->Test())
        combine.Write(block.data(), n, e);
    combine.WriteClose(e);
    dataFile->Close(e);
}

void FileIOApple::Write(const char *buf, int len, Error *e)
{
    split.Write(buf, len, e);
}

int FileIOApple::Read(char *buf, int len, Error *e)
{
    return combine.Read(buf, len, e);
}

void FileIOApple::Close(Error *e)
{
    if (mode != FOM_WRITE)
        return;
    mode = FOM_READ;
    doubleFile->Open(FOM_WRITE, e);
    if (e->Test()) {
        e->Set(MsgSupp::AppleWriteHeader);
        return;
    }
    // The data fork went to the data file, so what is left is an AppleDouble stream.
    std::vector<char> block(static_cast<size_t>(FileSys::BufferSize()));
    int n;
    while ((n = combine.Read(block.data(), int(block.size()), e)) > 0 && !e->Test())
        doubleFile->Write(block.data(), n, e);
    split.Done(e);
    doubleFile->Close(e);
}

int FileIOApple::Stat()
{
    // The bitwise or runs both calls, so the flags of either file are reported even if the other
    // has none.
    return dataFile->Stat() | doubleFile->Stat();
}

long long FileIOApple::StatModTime()
{
    // The later time wins: 100 and 250 give 250, so a change to the resources alone still shows.
    long long a = dataFile->StatModTime(), b = doubleFile->StatModTime();
    return a > b ? a : b;
}

long long FileIOApple::StatAccessTime()
{
    long long a = dataFile->StatAccessTime(), b = doubleFile->StatAccessTime();
    return a > b ? a : b;
}

void FileIOApple::StatModTimeHP(DateTimeHighPrecision *t)
{
    DateTimeHighPrecision a, b;
    dataFile->StatModTimeHP(&a);
    doubleFile->StatModTimeHP(&b);
    *t = a.Compare(b) >= 0 ? a : b;
}

void FileIOApple::Truncate(Error *e)
{
    doubleFile->Truncate(e);
    dataFile->Truncate(e);
}

void FileIOApple::Unlink(Error *e)
{
    doubleFile->Unlink(e);
    dataFile->Unlink(e);
}

void FileIOApple::Chmod(FilePerm perm, Error *e)
{
    doubleFile->Chmod(perm, e);
    dataFile->Chmod(perm, e);
}

void FileIOApple::ChmodTime(Error *e)
{
    ChmodTime(modTime, e);
}

void FileIOApple::ChmodTime(long long t, Error *e)
{
    // ChmodTime without a time argument works from the object's own modTime, so each file is given
    // t first.
    for (FileSys *f : {doubleFile.get(), dataFile.get()}) {
        f->modTime = t;
        f->ChmodTime(e);
    }
}

void FileIOApple::ChmodTimeHP(const DateTimeHighPrecision &t, Error *e)
{
    doubleFile->ChmodTimeHP(t, e);
    dataFile->ChmodTimeHP(t, e);
}

bool FileIOApple::HasOnlyPerm(FilePerm perm)
{
    return doubleFile->HasOnlyPerm(perm) && dataFile->HasOnlyPerm(perm);
}

void FileIOApple::Rename(FileSys *target, Error *e)
{
    FileIOApple *apple = dynamic_cast<FileIOApple *>(target);
    std::unique_ptr<FileIOApple> standIn;
    // A target of another kind has just one path, so a temporary pair is set from it to supply
    // both destination names.
    if (!apple || !(target->type & FTYPE_M_APPLE)) {
        standIn = std::make_unique<FileIOApple>();
        standIn->type = type;
        standIn->Set(*target->Path(), e);
        apple = standIn.get();
    }
    doubleFile->Rename(apple->doubleFile.get(), e);
    dataFile->Rename(apple->dataFile.get(), e);
    ClearDeleteOnClose();
}
