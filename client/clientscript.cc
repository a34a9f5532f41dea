// ClientScript: the pattern list, the search for extension files (ownership checked) and the
// stand-in loader used when no script runtime installed its own.
#include "client/clientscript.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "client/client.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/zvdebug.h"
#include "sys/enviro.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"

namespace {

ClientScript::Factory factory = nullptr;

// The loader of a program linked without the script runtime: no script ever loads, so enabling
// extensions must fail rather than let every hook pass unseen.
class NoRuntimeLoader : public ClientScript
{
public:
    using ClientScript::ClientScript;
    bool BuildCheck() const override { return false; }
};

// A script, or the folder it was found in, may run with the user's rights only when nobody else
// could have put it there: owned by the user or root and writable by neither group nor others.
bool Trusted(const struct stat &st)
{
    // Mode 0644 passes for a file of the user, 0664 does not because the group may write.
    return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// A skipped script is reported only at debug level 1 or higher and sets no error.
void Untrusted(const char *what, const char *path)
{
    if (zvdebug.Level(DT_EXTS) >= 1)
        zvdebug.printf("Extension %s '%s' skipped: not owned by the user or root, or writable "
                       "by group or others.\n",
                       what, path);
}

} // namespace

std::unique_ptr<ClientScript> ClientScript::Create(Client *c, bool fromSetting)
{
    if (factory)
        return factory(c, fromSetting);
    return std::make_unique<NoRuntimeLoader>(c, fromSetting);
}

void ClientScript::SetFactory(Factory f)
{
    factory = f;
}

ClientScript::ClientScript(Client *c, bool fromSetting) : client(c)
{
    // A missing client or environment is accepted and leaves the pattern list empty, so that
    // FindLooseExts finds nothing.
    if (!fromSetting || !c || !c->GetEnviro())
        return;
    if (const char *list = c->GetEnviro()->Get("ZVEXTENSIONS"))
        SetSearchPattern(list);
}

// Splits at commas, trims spaces at both ends of each item and drops empty items. The list "a , ,b
// c" adds "a" and "b c". The list must not be null.
void ClientScript::SetSearchPattern(const char *list)
{
    const char *p = list;
    for (;;) {
        const char *end = p;
        while (*end && *end != ',')
            ++end;
        const char *b = p, *t = end;
        while (b < t && *b == ' ')
            ++b;
        while (t > b && t[-1] == ' ')
            --t;
        if (t > b)
            patterns.emplace_back(b, t);
        if (!*end)
            break;
        p = end + 1;
    }
}

void ClientScript::LoadScripts(bool, Error *) {}

long long ClientScript::Run(const char *, const char *, ClientUser *, bool, Error *)
{
    // The count in the high 32 bits is zero, which says that no extension defines the hook.
    return CSA_PASS;
}

int ClientScript::LoginSSO(StrBuf &, StrBuf &, int, const std::vector<std::string> &,
                           const std::map<std::string, std::string> &, Error *)
{
    return 0;
}

SCR_VERSION ClientScript::scrVerFromFileName(const char *name)
{
    // The last two dot-separated parts, from the second-last dot on: ".53.lua".
    const char *last = nullptr, *second = nullptr;
    // One pass keeps the last two dots. For "a.53.lua" the parts are "53" and "lua", giving 1;
    // "a.lua" has a single dot and gives 0.
    for (const char *p = name; *p; ++p)
        if (*p == '.') {
            second = last;
            last = p;
        }
    if (!second)
        return 0;
    std::string first(second + 1, last), ext(last + 1);
    return first == "53" && ext == "lua" ? 1 : 0;
}

// Goes through the patterns in order, lists the folder of each and keeps the readable scripts
// whose names start with the pattern's last part. A file that matches two patterns appears twice
// in the result.
std::vector<ClientScript::FoundScript> ClientScript::FindLooseExts(const StrPtr &dir, bool walkUp,
                                                                   Error *e)
{
    std::vector<FoundScript> found;
    if (patterns.empty())
        return found;
    std::unique_ptr<PathSys> folder = PathSys::CreateUPtr();
    std::unique_ptr<PathSys> full = PathSys::CreateUPtr();
    std::unique_ptr<FileSys> file = FileSys::CreateUPtr(static_cast<FileSysType>(0x3001));

    for (const std::string &pattern : patterns) {
        // A pattern ending in a separator names a folder and no file prefix, so it is passed over.
        // Calling back() relies on SetSearchPattern storing no empty item.
        if (pattern.back() == '/' || pattern.back() == '\\')
            continue;
        StrRef pat(pattern.c_str(), static_cast<int>(pattern.size()));
        bool relative = FileSys::IsRelative(pat);
        StrBuf prefix;
        // A relative pattern is itself the name prefix, looked for in dir. An absolute one is
        // split: "/opt/ext/foo" searches "/opt/ext" for names that start with "foo".
        if (relative) {
            folder->Set(dir);
            prefix.Set(pat);
        } else {
            folder->Set(pat);
            folder->ToParent(&prefix);
        }
        bool done = false;
        while (!done) {
            e->Clear();
            std::unique_ptr<FileSys> listing = FileSys::CreateUPtr(FTYPE_DIRECTORY);
            listing->Set(*folder);
            std::unique_ptr<StrArray> names(listing->ScanDir(e));
            // A folder that cannot be listed ends the walk for this pattern only; the next pattern
            // starts with a cleared error.
            if (!names || e->Test())
                break;
            // Sorting makes the order of the scripts independent of the order in which the folder
            // lists them.
            names->Sort(StrPtr::caseUse ? 1 : 0);
            int folderTrust = -1; // unknown until a script is found here
            for (int i = 0; i < names->Count(); ++i) {
                const StrBuf *name = names->Get(i);
                if (name->Length() < prefix.Length() ||
                    memcmp(name->Text(), prefix.Text(), prefix.Length()) != 0)
                    continue;
                full->SetLocal(*folder, *name);
                // Errors of a single file stay in their own object, so an unreadable file is
                // skipped without ending the search.
                Error fe;
                file->Set(*full);
                file->Open(FOM_READ, &fe);
                if (fe.Test())
                    continue;
                SCR_VERSION version = scrVerFromFileName(full->Text());
                struct stat st;
                int fd = file->GetFd();
                // The version is tested first, so other files cost no stat call. An open
                // descriptor is preferred, which checks the very file that was opened; the path is
                // used only without one. Trusted reads st only after the call has succeeded.
                bool trusted = version &&
                               (fd >= 0 ? fstat(fd, &st) : stat(full->Text(), &st)) == 0 &&
                               Trusted(st);
                file->Close(&fe);
                if (fe.Test()) {
                    done = true;
                    break;
                }
                if (!version)
                    continue;
                // The folder is checked once, at its first script, and the result is kept for the
                // rest of the listing. That gives at most one debug line per folder, and none for
                // a folder without scripts.
                if (folderTrust < 0) {
                    struct stat ds;
                    folderTrust = stat(folder->Text(), &ds) == 0 && Trusted(ds);
                    if (!folderTrust)
                        Untrusted("folder", folder->Text());
                }
                if (!folderTrust)
                    continue;
                if (!trusted) {
                    Untrusted("file", full->Text());
                    continue;
                }
                found.push_back({full->Text(), version});
            }
            // Only a relative pattern with walkUp climbs on, until ToParent finds no parent. An
            // absolute pattern is done after its one folder.
            if (done || !relative || !walkUp || !folder->ToParent())
                break;
        }
    }
    // Listing failures are not passed on: the caller gets the scripts found so far and a clear
    // error.
    e->Clear();
    return found;
}
