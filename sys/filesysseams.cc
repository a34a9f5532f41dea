// The later parts' services as the file layer sees them: each function is the one place its part
// plugs in. Until a part exists here, its function does the plain POSIX equivalent.
#include "sys/filesysseams.h"

#include "i18n/charsetcvt.h"
#include "sys/checkfd.h"
#include "sys/enviro.h"
#include "sys/fileioapple.h"
#include "sys/fileiounicode.h"
#include "sys/filesys.h"
#include "sys/hostenv.h"
#include "sys/lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filesysseams {

bool Setting(const char *name, int, StrBuf &value)
{
    Enviro enviro;
    const char *v = enviro.Get(name);
    if (!v)
        return false;
    value.Set(v);
    return true;
}

void GetCwd(StrBuf &cwd)
{
    cwd.Clear();
    HostEnv().GetCwd(cwd);
}

int LockFile(int fd, int type)
{
    return lockFile(fd, type);
}

int CheckFd(int fd)
{
    return checkFd(fd);
}

void CheckStdio(int fd)
{
    checkStdio(fd);
}

FileSys *CreateUnicode(int type, int lineType)
{
    LineType lt = static_cast<LineType>(lineType);
    switch (type & FTYPE_MASK) {
    case FTYPE_UNICODE:
        return new FileIOUnicode(lt);
    case FTYPE_UTF16:
        return new FileIOUTF16(lt);
    case FTYPE_UTF8:
        return new FileIOUTF8(lt);
    }
    return nullptr;
}

FileSys *CreateApple(int)
{
    return new FileIOApple;
}

bool Utf8Fold(StrBuf &text)
{
    StrBuf folded;
    if (CharSetCvt::Utf8Fold(&text, &folded))
        return false;
    text.Set(folded);
    return true;
}

} // namespace filesysseams
