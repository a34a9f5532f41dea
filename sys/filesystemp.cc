// Temporary names: TempName, and names beside a file or in the temporary directory, with the
// record of this process's own temporaries. The counter starts and steps at random per thread,
// so names are hard to guess; the file is then created exclusively (FileIOBinary::Open), so
// guessing one gains nothing.
#include "sys/filesys.h"

#include "support/zvtunable.h"
#include "sys/filesysseams.h"
#include "sys/pathsys.h"

#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace {

unsigned RandomBits()
{
    unsigned v = 0;
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
        v = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
    return v;
}

// The names of the temporaries made by MakeGlobalTemp whose file objects still live.
std::mutex ownTempsMutex;
std::multiset<std::string> &OwnTemps()
{
    static std::multiset<std::string> names;
    return names;
}

thread_local bool counterSeeded = false;
thread_local unsigned long long tempCounter = 0;

// Tries names until one is free: neither a file nor a (possibly dangling) symbolic link.
void PickFreeName(FileSys *f, const StrPtr &dir, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        char name[128];
        FileSys::TempName(name);
        std::unique_ptr<PathSys> p(PathSys::Create());
        p->SetCharSet(f->pathCharSet);
        p->SetLocal(dir, StrRef(name));
        f->Set(*p);
        if (!(f->Stat() & (FSF_EXISTS | FSF_SYMLINK)))
            break;
    }
}

} // namespace

void FileSys::TempName(char *buf)
{
    int maxTmp = zvtunable.Value(ZVT_FILESYS_MAXTMP);
    if (maxTmp < 1)
        maxTmp = 1;
    if (!counterSeeded) {
        tempCounter = RandomBits();
        counterSeeded = true;
    }
    tempCounter = (tempCounter + 1 + RandomBits() % 100) % static_cast<unsigned>(maxTmp);
    std::snprintf(buf, 128, "tmp.%d.%p.%llu", static_cast<int>(getpid()),
                  reinterpret_cast<void *>(pthread_self()), tempCounter);
}

void FileSys::MakeLocalTemp(char *file)
{
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->SetCharSet(pathCharSet);
    dir->Set(file);
    dir->ToParent();
    int attempts = zvtunable.Value(ZVT_FILESYS_MAKETMP);
    PickFreeName(this, *dir, attempts < 1 ? 1 : attempts);
    tempCreate = 1;
}

void FileSys::MakeGlobalTemp()
{
    StrBuf dir;
    if (!filesysseams::Setting("TEMP", pathCharSet, dir) &&
        !filesysseams::Setting("TMP", pathCharSet, dir))
        dir.Set("/tmp");
    PickFreeName(this, dir, 10);
    tempCreate = 1;
    ForgetOwnTemp();
    ownTempName.Set(path);
    std::lock_guard<std::mutex> lock(ownTempsMutex);
    OwnTemps().insert(ownTempName.Text());
}

void FileSys::ForgetOwnTemp()
{
    if (!ownTempName.Length())
        return;
    {
        std::lock_guard<std::mutex> lock(ownTempsMutex);
        auto &names = OwnTemps();
        auto it = names.find(ownTempName.Text());
        if (it != names.end())
            names.erase(it);
    }
    ownTempName.Clear();
}

bool FileSys::IsOwnTemp(const StrPtr &path)
{
    std::lock_guard<std::mutex> lock(ownTempsMutex);
    return OwnTemps().count(path.Text()) != 0;
}
