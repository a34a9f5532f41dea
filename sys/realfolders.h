// RealFolders: the real path (every link resolved) of a file's parent folder, kept per folder
// so that checking many files of one folder costs one resolution. A kept path is dropped when
// the file layer changes the tree's shape (FileSys::TreeGeneration). Leans on realpath.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

#include "support/strbuf.h"

// Device and inode of an existing object.
struct FileIdentity
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity &o) const { return dev == o.dev && ino == o.ino; }
};

class RealFolders
{
public:
    // real: the real path of path's parent folder joined with path's last component. A parent
    // that does not exist yet resolves through its nearest existing ancestor, the rest appended
    // as written. False when nothing resolves (real is then empty).
    bool RealParent(const StrPtr &path, StrBuf &real);
    void Clear()
    {
        folders.clear();
        last = nullptr;
    }

    // The real path of an existing object, every link followed; false when it does not resolve.
    static bool RealPath(const char *path, StrBuf &real);
    // The identity of the object at path: lstat (the link itself) or stat (what it leads to).
    static bool Identity(const char *path, bool follow, FileIdentity &id);

private:
    // The kept real path of folder, resolved when not kept yet; null when it does not resolve.
    const std::string *RealFolder(const std::string &folder);
    // A folder that is itself a folder, not a link: its parent's real path (kept, or resolved
    // and kept) and its name, from one lstat in place of a fresh resolution.
    bool ResolveFromParent(const std::string &folder, std::string &resolved);
    // real: folder joined with name.
    static void Join(const std::string &folder, std::string_view name, StrBuf &real);

    std::unordered_map<std::string, std::string> folders;
    // The folder resolved last: the files of one folder mostly come one after another.
    const std::pair<const std::string, std::string> *last = nullptr;
    unsigned long long generation = 0;
};

// Whether real (an absolute real path) is one of roots or lies under one; roots are real paths.
bool RealPathUnder(const StrPtr &real, const StrPtr &root);
