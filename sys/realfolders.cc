// RealFolders: real parent folders through a per-folder cache, the identity of an object, and
// the tree generation that tells the cache when a kept path may have gone stale.
#include "sys/realfolders.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

const std::string *RealFolders::RealFolder(const std::string &folder)
{
    auto it = folders.find(folder);
    if (it == folders.end()) {
        std::string resolved;
        if (!ResolveFromParent(folder, resolved)) {
            char buffer[PATH_MAX];
            struct stat st;
            if (!realpath(folder.c_str(), buffer) || stat(buffer, &st) < 0 || !S_ISDIR(st.st_mode))
                return nullptr;
            resolved = buffer;
        }
        it = folders.emplace(folder, std::move(resolved)).first;
    }
    last = &*it;
    return &it->second;
}

bool RealFolders::ResolveFromParent(const std::string &folder, std::string &resolved)
{
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos || !slash)
        return false;
    std::string_view name(folder.c_str() + slash + 1, folder.size() - slash - 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    // The folder itself must be a folder, not a link: lstat follows the links before it only.
    struct stat st;
    if (lstat(folder.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
        return false;
    const std::string *parent = RealFolder(folder.substr(0, slash));
    if (!parent)
        return false;
    resolved = *parent;
    if (resolved != "/")
        resolved += '/';
    resolved += name;
    return true;
}

void RealFolders::Join(const std::string &folder, std::string_view name, StrBuf &real)
{
    real.Set(folder.data(), static_cast<unsigned>(folder.size()));
    if (folder != "/")
        real.Append("/", 1);
    real.Append(name.data(), static_cast<unsigned>(name.size()));
}

bool RealFolders::RealParent(const StrPtr &path, StrBuf &real)
{
    real.Clear();
    std::string_view text(path.Text(), static_cast<size_t>(path.Length()));
    while (text.size() > 1 && text.back() == '/')
        text.remove_suffix(1);
    size_t slash = text.rfind('/');
    unsigned long long now = FileSys::TreeGeneration();
    if (now != generation) {
        Clear();
        generation = now;
    }
    if (last && slash != std::string_view::npos && slash && last->first == text.substr(0, slash)) {
        Join(last->second, text.substr(slash + 1), real);
        return true;
    }
    // Peel components off the end until a folder resolves; what was peeled is appended again.
    std::string folder;
    for (;;) {
        if (slash == std::string_view::npos)
            folder = ".";
        else if (slash == 0)
            folder = "/";
        else
            folder.assign(text.data(), slash);
        if (const std::string *resolved = RealFolder(folder)) {
            Join(*resolved, text.substr(slash == std::string_view::npos ? 0 : slash + 1), real);
            return true;
        }
        // Only a folder that is not there at all may be made later; a dangling link stays one.
        struct stat st;
        if (slash == std::string_view::npos || slash == 0 || lstat(folder.c_str(), &st) == 0)
            return false;
        slash = text.rfind('/', slash - 1);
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
