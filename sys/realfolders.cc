// RealFolders: real parent folders through a per-folder cache, the identity of an object, and
// the tree generation that tells the cache when a kept path may have gone stale.
#include "sys/realfolders.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "sys/filesys.h"

namespace {

std::atomic<unsigned long long> treeGeneration{1};

} // namespace

unsigned long long FileSys::TreeGeneration()
{
    return treeGeneration.load(std::memory_order_acquire);
}

void FileSys::TreeChanged()
{
    treeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool RealFolders::RealPath(const char *path, StrBuf &real)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
        real.Clear();
        return false;
    }
    real.Set(resolved);
    return true;
}

bool RealFolders::Identity(const char *path, bool follow, FileIdentity &id)
{
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) < 0)
        return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return true;
}

bool RealFolders::RealFolder(const std::string &folder, std::string &real)
{
    unsigned long long now = FileSys::TreeGeneration();
    if (now != generation) {
        folders.clear();
        generation = now;
    }
    auto it = folders.find(folder);
    if (it != folders.end()) {
        real = it->second;
        return true;
    }
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return false;
    struct stat st;
    if (stat(resolved, &st) < 0 || !S_ISDIR(st.st_mode))
        return false;
    real = resolved;
    folders.emplace(folder, real);
    return true;
}

bool RealFolders::RealParent(const StrPtr &path, StrBuf &real)
{
    real.Clear();
    std::string text(path.Text(), static_cast<size_t>(path.Length()));
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    // Peel components off the end until a folder resolves; what was peeled is appended again.
    std::string rest;
    std::string folder = text;
    for (;;) {
        size_t slash = folder.rfind('/');
        std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
        rest = rest.empty() ? leaf : leaf + "/" + rest;
        if (slash == std::string::npos)
            folder = ".";
        else if (slash == 0)
            folder = "/";
        else
            folder.resize(slash);
        std::string resolved;
        if (RealFolder(folder, resolved)) {
            if (resolved != "/")
                resolved += "/";
            real.Set(resolved.c_str());
            real.Append(rest.c_str());
            return true;
        }
        // Only a folder that is not there at all may be made later; a dangling link stays one.
        struct stat st;
        if (folder == "/" || folder == "." || lstat(folder.c_str(), &st) == 0)
            return false;
    }
}

bool RealPathUnder(const StrPtr &real, const StrPtr &root)
{
    int n = root.Length();
    while (n > 1 && root.Text()[n - 1] == '/')
        --n;
    if (!n || real.Length() < n || std::strncmp(real.Text(), root.Text(), static_cast<size_t>(n)))
        return false;
    return real.Length() == n || real.Text()[n] == '/' || (n == 1 && root.Text()[0] == '/');
}
