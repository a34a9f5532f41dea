// Directory helpers of FileSys: ScanDir, MkDir (missing ancestors from the top down), RmDir
// (each ancestor that became empty) and PurgeDir (a whole tree, never following symbolic links).
#include "sys/filesys.h"

#include "support/error.h"
#include "support/strarray.h"
#include "sys/fileiobinary.h"
#include "sys/pathsys.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory that would hold path, in the path charset; null when there is none.
std::unique_ptr<PathSys> ParentOf(const StrPtr &path, int charSet)
{
    std::unique_ptr<PathSys> p(PathSys::Create());
    p->SetCharSet(charSet);
    p->Set(path);
    if (!p->ToParent() || !p->Length())
        return nullptr;
    return p;
}

} // namespace

StrArray *FileSys::ScanDir(Error *e)
{
    DIR *d = opendir(path.Text());
    if (!d) {
        e->Sys("opendir", path.Text());
        return nullptr;
    }
    StrArray *names = new StrArray;
    while (dirent *ent = readdir(d)) {
        const char *n = ent->d_name;
        if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])))
            continue;
        names->Put()->Set(n);
    }
    closedir(d);
    return names;
}

void FileSys::MkDir(const StrPtr &name, Error *e)
{
    if (e->Test())
        return;
    std::unique_ptr<PathSys> up = ParentOf(name, pathCharSet);
    if (!up)
        return;
    const StrBuf &parent = *up;

    struct stat st;
    if (stat(parent.Text(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0)
        return;
    MkDir(parent, e);
    if (e->Test())
        return;
    if (mkdir(parent.Text(), 0777) < 0 && errno != EEXIST)
        e->Sys("mkdir", parent.Text());
}

void FileSys::RmDir(const StrPtr &name, Error *e)
{
    Error local;
    if (!e)
        e = &local;
    if (e->Test())
        return;
    std::unique_ptr<PathSys> up = ParentOf(name, pathCharSet);
    if (!up)
        return;
    const StrBuf &parent = *up;

    if (preserveCWD) {
        char cwd[2048];
        if (!getcwd(cwd, sizeof cwd)) {
            StrBuf why;
            Error::StrError(why);
            e->Sys("getcwd", why.Text());
            return;
        }
        if (!StrPtr::SCompare(parent.Text(), cwd))
            return;
    }
    if (rmdirBoundary.Length() && parent == rmdirBoundary)
        return;

    if (rmdir(parent.Text()) == 0) {
        TreeChanged();
        RmDir(parent, e);
        return;
    }

    // A lone .DS_Store left by a Finder window should not keep the directory alive.
    StrBuf ds(parent);
    ds << "/.DS_Store";
    struct stat st;
    if (lstat(ds.Text(), &st) == 0) {
        FileIOBinary scan;
        scan.Set(parent);
        Error se;
        std::unique_ptr<StrArray> names(scan.ScanDir(&se));
        if (names && names->Count() == 1) {
            unlink(ds.Text());
            if (rmdir(parent.Text()) == 0) {
                TreeChanged();
                RmDir(parent, e);
            }
        }
    }
}

void FileSys::PurgeDir(const char *dir, Error *e)
{
    struct stat st;
    if (lstat(dir, &st) < 0)
        return;
    // A link in the place of the tree is removed itself; what it points to is someone else's.
    if (S_ISLNK(st.st_mode)) {
        if (unlink(dir) < 0)
            e->Sys("unlink", dir);
        TreeChanged();
        return;
    }

    FileIOBinary d;
    d.Set(StrRef(dir));
    std::unique_ptr<StrArray> names(d.ScanDir(e));
    if (!names)
        return;
    for (int i = 0; i < names->Count() && !e->Test(); ++i) {
        std::unique_ptr<PathSys> cp(PathSys::Create());
        cp->SetCharSet(pathCharSet);
        cp->SetLocal(StrRef(dir), *names->Get(i));
        const StrBuf &child = *cp;
        if (lstat(child.Text(), &st) == 0 && S_ISDIR(st.st_mode)) {
            PurgeDir(child.Text(), e);
        } else {
            FileIOBinary f;
            f.Set(child);
            f.Unlink(e);
        }
    }
    if (e->Test())
        return;
    // The directory itself was checked above to be no symbolic link.
    d.type = FTYPE_DIRECTORY;
    d.Chmod(FPERM_READWRITE, nullptr);
    if (rmdir(dir) < 0)
        e->Sys("rmdir", dir);
    TreeChanged();
}
