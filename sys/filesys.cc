// FileSys: the base class's default behaviour, the factory and the small path helpers. The
// concrete classes are the FileIO family; the later parts' services come through filesysseams.
#include "sys/filesys.h"

#include "i18n/charsetapi.h"
#include "i18n/globalcharset.h"
#include "msgs/msgos.h"
#include "support/datetime.h"
#include "support/error.h"
#include "support/strops.h"
#include "support/zvtunable.h"
#include "sys/fileio.h"
#include "sys/fileioappend.h"
#include "sys/fileiobinary.h"
#include "sys/fileiobuffer.h"
#include "sys/fileiocompress.h"
#include "sys/fileiodir.h"
#include "sys/fileioempty.h"
#include "sys/fileioresource.h"
#include "sys/fileiosymlink.h"
#include "sys/filesysseams.h"
#include "sys/pathsys.h"
#include "sys/signaler.h"

#include <cerrno>
#include <memory>
#include <typeinfo>
#include <unistd.h>

// Builds the concrete file object for a type code and supplies the behaviour that these objects
// share. Create picks the class, stores the type and buffer, and registers the object with
// signaler while this flag is set; the destructor undoes the registration. An interrupt reaches
// Cleanup through FileSysCleanup, which acts on delete-on-close files alone. The remaining
// functions probe paths with short-lived FileIOBinary objects, test a path against a list of
// roots, or copy a byte range, in the kernel first and through a buffer for what is left.
int ZVFileSysCreateOnIntr = 1;

namespace {

// Adapts FileSysCleanup to the void pointer callback that signaler takes; the pointer must be a
// FileSys that is still alive.
void IntrCleanup(void *f)
{
    FileSysCleanup(static_cast<FileSys *>(f));
}

} // namespace

FileSys::FileSys() : pathCharSet(GlobalCharSet::Get()), contentCharSet(GlobalCharSet::Get()) {}

FileSys::~FileSys()
{
    ForgetOwnTemp();
    // An interrupt after this point must not find a pointer to a destroyed object.
    if (ZVFileSysCreateOnIntr)
        signaler.DeleteOnIntr(this);
    // The buffer is told to let go and is not deleted here, since the file does not own it.
    if (fsBuffer)
        fsBuffer->Release();
}

void FileSys::Set(const StrPtr &name)
{
    // Compares addresses, not characters: when name is this object's own path text, there is
    // nothing to copy.
    if (name.Text() != path.Text())
        path.Set(name);
    // Whatever was learned about the old name is dropped, even if the text is the same, so a later
    // status is not answered from it.
    statValid = 0;
    tempCreate = 0;
    lastStatus = FileStatus();
}

void FileSys::Set(const StrPtr &name, Error *)
{
    FileSys::Set(name);
}

void FileSys::StatModTimeHP(DateTimeHighPrecision *t)
{
    *t = DateTimeHighPrecision();
}

FileSys *FileSys::Create(FileSysType type, FileSysBuffer *buffer)
{
    LineType lt = LineTypeOf(type);
    FileSys *f = nullptr;
    // The Apple bit stays in the switch value so that Apple types get their own cases. Compression
    // bits are masked out and looked at only under FTYPE_BINARY.
    switch (type & (FTYPE_MASK | FTYPE_M_APPLE)) {
    case FTYPE_TEXT:
        f = new FileIOBuffer(lt);
        break;
    case FTYPE_BINARY:
        if (type & FTYPE_M_COMPMASK)
            f = new FileIOCompress;
        else
            f = new FileIOBinary;
        break;
    case FTYPE_DIRECTORY:
        f = new FileIODir;
        break;
    case FTYPE_SYMLINK:
        f = new FileIOSymlink;
        break;
    case FTYPE_RESOURCE:
        f = new FileIOResource;
        break;
    case FTYPE_EMPTY:
        f = new FileIOEmpty;
        break;
    case FTYPE_APPEND_TEXT:
        f = new FileIOAppend(lt);
        break;
    case FTYPE_UNICODE:
    case FTYPE_UTF16:
    case FTYPE_UTF8:
        f = filesysseams::CreateUnicode(type, lt);
        break;
    case FTYPE_APPLE_TEXT:
    case FTYPE_APPLE_BINARY:
        f = filesysseams::CreateApple(type);
        break;
    default:
        return nullptr;
    }
    // On this return and the default one the buffer has not been attached or released, so it
    // remains the caller's concern.
    if (!f)
        return nullptr;
    // Keeps the full code, including the modifier bits that the switch ignored.
    f->type = type;
    f->fsBuffer = buffer;
    if (ZVFileSysCreateOnIntr)
        signaler.OnIntr(IntrCleanup, f);
    return f;
}

std::unique_ptr<FileSys> FileSys::CreateUPtr(FileSysType type)
{
    return std::unique_ptr<FileSys>(Create(type));
}

std::unique_ptr<FileSys> FileSys::CreateGlobalTempUPtr(FileSysType type)
{
    std::unique_ptr<FileSys> f(Create(type));
    // An unsupported type passes through as an empty pointer.
    if (f) {
        f->SetDeleteOnClose();
        f->MakeGlobalTemp();
    }
    return f;
}

int FileSys::BufferSize()
{
    return zvtunable.Value(ZVT_FILESYS_BUFSIZE);
}

FilePerm FileSys::Perm(const char *perm)
{
    // Only the exact string "rw" gives write permission; null and any other text mean read-only.
    return perm && !std::strcmp(perm, "rw") ? FPERM_READWRITE : FPERM_READONLY;
}

bool FileSys::IsRelative(const StrPtr &path, Error *e)
{
    // An empty path has no first character to judge. It counts as relative, and the error is set
    // only if the caller passed one.
    if (path.Length() > 0)
        return path.Text()[0] != '/';
    if (e)
        e->Set(MsgOs::PathTooShortToClassify) << path << path.Length() << "a relative path";
    return true;
}

bool FileSys::FileExists(const char *name)
{
    if (!name)
        return false;
    FileIOBinary f;
    f.type = FTYPE_BINARY;
    // The probe is on the stack, so its destructor takes it off the interrupt list. It is not
    // delete-on-close, so an interrupt leaves the probed file in place.
    if (ZVFileSysCreateOnIntr)
        signaler.OnIntr(IntrCleanup, &f);
    f.Set(StrRef(name));
    return f.Stat() & FSF_EXISTS;
}

bool FileSys::NeedMkDir()
{
    std::unique_ptr<PathSys> parent(PathSys::Create());
    parent->SetCharSet(pathCharSet);
    parent->Set(path);
    // A path with no parent needs no directory made.
    if (!parent->ToParent())
        return false;
    FileIOBinary f;
    f.Set(*parent);
    return !(f.Stat() & FSF_EXISTS);
}

bool FileSys::IsUnderPath(const StrPtr &roots)
{
    // An empty list places no restriction.
    if (!roots.Length())
        return true;

    // A ".." anywhere could lead out of every root.
    const char *p = path.Text();
    const char *e = path.End();
    for (const char *c = p; c < e;) {
        const char *slash = static_cast<const char *>(memchr(c, '/', e - c));
        const char *ce = slash ? slash : e;
        // Only a whole component counts: "a/../b" is refused, while "a..b/c" passes.
        if (ce - c == 2 && c[0] == '.' && c[1] == '.')
            return false;
        c = ce + 1;
    }

    StrBuf cwd;
    StrBuf full;
    // A relative path is judged by the current directory alone, because without a ".." component
    // its text cannot climb above it.
    if (!path.Length() || path.Text()[0] != '/') {
        filesysseams::GetCwd(cwd);
        full = cwd;
    } else {
        full = path;
    }

    const char *r = roots.Text();
    const char *re = roots.End();
    while (r < re) {
        const char *semi = static_cast<const char *>(memchr(r, ';', re - r));
        const char *end = semi ? semi : re;
        // Empty entries, as in "/a;;/b", are skipped.
        if (end > r) {
            StrBuf root;
            // A leading dot stands for the current directory: with /w as that directory, "./src"
            // becomes "/w/src" and "." becomes "/w".
            if (*r == '.') {
                if (!cwd.Length())
                    filesysseams::GetCwd(cwd);
                root << cwd;
                root.Append(r + 1, static_cast<unsigned>(end - r - 1));
            } else {
                root.Set(r, static_cast<unsigned>(end - r));
            }
            std::unique_ptr<PathSys> p(PathSys::Create());
            p->SetCharSet(pathCharSet);
            p->Set(full);
            if (p->IsUnderRoot(root))
                return true;
        }
        r = end + 1;
    }
    return false;
}

namespace {

// The descriptor of a plain binary file whose bytes on disk are exactly what Read and Write
// pass, with no digest fed on the way; -1 for any other.
int RawDescriptor(FileSys *f)
{
    // The exact type is compared because a derived class could transform the bytes. A digest also
    // rules the file out, as bytes copied in the kernel would not reach it.
    if (typeid(*f) != typeid(FileIOBinary) || f->fsBuffer || f->GetDigest())
        return -1;
    return f->GetFd();
}

// Copies in the kernel, without the bytes passing through this process; what it cannot copy
// (another file system, a descriptor the call does not take) is left to the caller. The bytes
// copied.
unsigned long CopyInKernel(int from, long long offset, unsigned long length, int to,
                           long long targetOffset)
{
    // The call advances these local offsets and leaves the descriptors' own positions alone, which
    // is why CopyRange seeks afterwards.
    off_t in = offset;
    off_t out = targetOffset;
    unsigned long done = 0;
    while (done < length) {
        ssize_t n = copy_file_range(from, &in, to, &out, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the source has ended; a negative count is a refusal. Both leave the remainder
        // to the caller.
        if (n <= 0)
            break;
        done += static_cast<unsigned long>(n);
    }
    return done;
}

} // namespace

void FileSys::CopyRange(long long offset, unsigned long length, FileSys *target,
                        long long targetOffset, Error *e)
{
    if (!length || e->Test())
        return;
    int from = RawDescriptor(this);
    int to = RawDescriptor(target);
    if (from >= 0 && to >= 0) {
        unsigned long done = CopyInKernel(from, offset, length, to, targetOffset);
        // If the kernel copied 60 of 100 bytes, both offsets move on by 60 and the loop below
        // handles 40.
        offset += static_cast<long long>(done);
        targetOffset += static_cast<long long>(done);
        length -= done;
    }
    // The positions end after the copy either way; the rest, if any, goes through a buffer.
    Seek(offset, e);
    if (e->Test())
        return;
    target->Seek(targetOffset, e);
    if (e->Test() || !length)
        return;
    int block = BufferSize();
    std::unique_ptr<char[]> buf(new char[block]);
    while (length && !e->Test()) {
        int want = length < static_cast<unsigned long>(block) ? static_cast<int>(length) : block;
        int got = Read(buf.get(), want, e);
        // A source that ends early stops the copy without setting an error of its own.
        if (got <= 0 || e->Test())
            break;
        target->Write(buf.get(), got, e);
        length -= static_cast<unsigned long>(got);
    }
}

void FileSys::LowerCasePath()
{
    // The byte-wise lowering runs for other charsets, and also when the UTF-8 folding returns
    // false.
    if (CharSetApi::isUnicode(pathCharSet) && filesysseams::Utf8Fold(path))
        return;
    StrOps::Lower(path);
}

int FileSys::MakePathWriteable(const StrPtr &name, StrBuf &leaf, Error *e)
{
    std::unique_ptr<PathSys> parent(PathSys::Create());
    parent->SetCharSet(GlobalCharSet::Get());
    parent->Set(name);
    StrBuf last;
    if (!parent->ToParent(&last))
        return 0;
    FileIOBinary f;
    f.type = FTYPE_BINARY;
    if (ZVFileSysCreateOnIntr)
        signaler.OnIntr(IntrCleanup, &f);
    f.Set(name);
    // Taken before the open, which may create the file; only a file that was absent is unlinked
    // again below.
    bool existed = f.Stat() & FSF_EXISTS;
    f.Open(FOM_RW, e);
    if (!e->Test())
        f.Close(e);
    bool failed = e->Test();
    if (!existed && !failed)
        f.Unlink(nullptr);
    // A return of 1 means the open or close failed, and leaf then holds the last component;
    // otherwise leaf is untouched.
    if (failed) {
        leaf.Set(last);
        return 1;
    }
    return 0;
}

void FileSys::Cleanup()
{
    // Close errors go into a local Error and are dropped, so the unlink still follows.
    Error e;
    Close(&e);
    if (deleteOnClose)
        Unlink(nullptr);
}

void FileSysCleanup(FileSys *f)
{
    if (f->deleteOnClose)
        f->Cleanup();
}
