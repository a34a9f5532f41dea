// CreateLock: a lock file beside a file, taken by exclusive creation and released by deleting the
// lock object. Stale locks (older than filesys.lockdelay) are removed and taken over.
#include "sys/filesys.h"

#include "msgs/msgsupp.h"
#include "support/datetime.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <unistd.h>

FileSys *FileSys::CreateLock(FileSys *file, Error *e)
{
    FileSys *lock = Create(static_cast<FileSysType>(FTYPE_BINARY | FTYPE_M_EXCL));
    StrBuf name(*file->Path());
    name << ".lck";
    lock->Set(name);

    int attempts = zvtunable.Value(ZVT_FILESYS_LOCKTRY) - 1;
    long long delay = zvtunable.Value(ZVT_FILESYS_LOCKDELAY);
    for (; attempts > 0; --attempts) {
        long long t = lock->StatModTime();
        if (t <= 0) {
            Error oe;
            lock->Open(FOM_WRITE, &oe);
            if (!oe.Test()) {
                lock->SetDeleteOnClose();
                return lock;
            }
            if (!lock->RetryCreate()) {
                StrBuf text;
                oe.Fmt(text);
                e->Set(MsgSupp::FatalLockError) << name << text;
                delete lock;
                return nullptr;
            }
            sleep(1);
            continue;
        }
        // StatModTime is centralized; now must be too, or lock ages shift by the zone offset.
        long long age = DateTime::Centralize(DateTime::Now()) - t;
        if (age <= delay) {
            sleep(1);
            continue;
        }
        Error ue;
        lock->Unlink(&ue);
        if (ue.Test()) {
            e->Merge(ue);
            delete lock;
            return nullptr;
        }
    }
    e->Set(MsgSupp::TooManyLockTrys) << name;
    delete lock;
    return nullptr;
}
