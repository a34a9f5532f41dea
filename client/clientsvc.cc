// ClientSvc: every path the server names passes the one path rule (CheckFilePath) before a
// handler touches it: the protected-file check, and the permitted-path check of ZVCLIENTPATH on
// the real parent folder. Leans on RealFolders for real paths and on FileSys's guards.
#include "client/clientsvc.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "client/client.h"
#include "client/clientextensionname.h"
#include "client/clientfiletype.h"
#include "client/clientuser.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strarray.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

// A ".." component can climb out of any folder; a server computes workspace paths from the
// root and never needs one.
bool HasParentStep(const StrPtr &path)
{
    const char *p = path.Text();
    const char *end = p + path.Length();
    while (p < end) {
        const char *slash = static_cast<const char *>(std::memchr(p, '/', end - p));
        const char *stop = slash ? slash : end;
        if (stop - p == 2 && p[0] == '.' && p[1] == '.')
            return true;
        p = stop + 1;
    }
    return false;
}

// Each root of a ';'-separated list.
template <typename Fn> void ForEachRoot(const StrPtr &roots, Fn fn)
{
    const char *p = roots.Text();
    const char *end = p + roots.Length();
    while (p < end) {
        const char *semi = static_cast<const char *>(std::memchr(p, ';', end - p));
        const char *stop = semi ? semi : end;
        if (stop > p)
            fn(StrBuf(StrRef(p, static_cast<int>(stop - p))));
        p = stop + 1;
    }
}

// The real client roots and the protected files, resolved once a command.
ClientPathCache &BuiltCache(Client *client)
{
    ClientPathCache &c = client->GetPathCache();
    const StrPtr &clientPath = client->GetClientPath();
    if (c.built && c.rootsText == clientPath)
        return c;
    c.built = true;
    c.rootsText.Set(clientPath);
    c.realRoots.clear();
    ForEachRoot(clientPath, [&](const StrBuf &root) {
        StrBuf real;
        if (RealFolders::RealPath(root.Text(), real))
            c.realRoots.push_back(real);
    });

    c.protectedFiles.clear();
    const StrPtr *enviroFile = client->GetEnviroFile();
    const StrPtr *configFile = client->GetEnviro() ? client->GetEnviro()->GetConfig() : nullptr;
    const StrPtr *named[] = {enviroFile, configFile, &client->GetTrustFile(),
                             &client->GetTicketFile()};
    for (const StrPtr *file : named) {
        if (!file || !file->Length() || FileSys::IsRelative(*file))
            continue;
        ClientPathCache::Protected p;
        if (!c.folders.RealParent(*file, p.real))
            p.real.Set(*file);
        p.exists = RealFolders::Identity(file->Text(), true, p.id);
        c.protectedFiles.push_back(p);
    }
    return c;
}

bool UnderRealRoot(const ClientPathCache &c, const StrPtr &real)
{
    for (const StrBuf &root : c.realRoots)
        if (RealPathUnder(real, root))
            return true;
    return false;
}

} // namespace

CharSetCvt *ClientSvc::XCharset(Client *client, XDir dir)
{
    auto content = static_cast<CharSetApi::CharSet>(client->ContentCharset());
    switch (dir) {
    case 0:
        return CharSetCvt::FindCachedCvt(client->GetCvtCache(), CharSetApi::UTF_8, content);
    case 1:
        return CharSetCvt::FindCachedCvt(client->GetCvtCache(), content, CharSetApi::UTF_8);
    default:
        return nullptr;
    }
}

bool ClientSvc::SizeMatchesDepot(FileSysType type, CharSetCvt *cvt)
{
    if (type & FTYPE_M_APPLE)
        return false;
    switch (type & FTYPE_MASK) {
    case FTYPE_RESOURCE:
    case FTYPE_UNICODE:
    case FTYPE_UTF16:
    case FTYPE_UTF8:
        return false;
    case FTYPE_TEXT:
        return !cvt && !(type & 0xE000);
    default:
        return true;
    }
}

FileSys *ClientSvc::FileFromPath(Client *client, const char *pathVar, const char *typeVar, Error *e,
                                 const std::function<bool(FileSys *)> &statFirst)
{
    StrPtr *path = client->GetFileNameView()->GetVar(pathVar, e);
    StrPtr *type = typeVar ? client->GetVar(typeVar) : nullptr;
    StrPtr *utf8bom = client->GetVar("utf8bom");
    if (e->Test())
        return nullptr;
    FileSysType t = LookupType(type, e);
    if (e->Test()) {
        if (client->GetServerProtocol() > 53)
            return nullptr;
        e->Clear();
    }
    return FileFromPathNoVar(client, path, t, utf8bom, e, statFirst);
}

FileSys *ClientSvc::FileFromPathNoVar(Client *client, const StrPtr *path, FileSysType type,
                                      const StrPtr *utf8bom, Error *e,
                                      const std::function<bool(FileSys *)> &statFirst)
{
    ClientUser *ui = client->GetUi();
    std::unique_ptr<FileSys> f(ui ? ui->File(type) : FileSys::Create(type));
    if (!f) {
        e->Set(MsgClient::BadFiletype) << static_cast<int>(type);
        client->OutputError(e);
        return nullptr;
    }
    f->contentCharSet = client->ContentCharset();
    f->Set(*path, e);
    bool namesChecked = !e->Test() && statFirst && statFirst(f.get());
    if (e->Test() || !CheckFilePath(client, f.get(), e, namesChecked ? NamesCheckedAhead : 0)) {
        client->OutputError(e);
        return nullptr;
    }
    if ((type & 0x0F) == FTYPE_UTF8 && utf8bom && utf8bom->Length() && utf8bom->IsNumeric())
        f->contentCharSet = utf8bom->Atoi() == 1 ? CharSetApi::UTF_8_BOM : CharSetApi::UTF_8;
    return f.release();
}

namespace {

// The protected-file test by name: the path as written and its real path (null: it did not
// resolve).
bool ProtectedByName(Client *client, const ClientPathCache &c, const StrPtr &path,
                     const StrPtr *real)
{
    if (client->CheckSystemIgnore(path) ||
        (real && *real != path && client->CheckSystemIgnore(*real)))
        return true;
    // A file the extension loader could load runs with the user's rights: the user places it,
    // never a server (the real path ends in the same name).
    if (IsClientExtensionName(client, path))
        return true;
    for (const ClientPathCache::Protected &p : c.protectedFiles)
        if (real && *real == p.real)
            return true;
    return false;
}

// The protected-file test by identity, on a path whose lstat is known (st null: it does not
// exist).
bool ProtectedByIdentity(const ClientPathCache &c, const StrPtr &path, const struct stat *st)
{
    if (!st)
        return false;
    FileIdentity id, target;
    id.dev = st->st_dev;
    id.ino = st->st_ino;
    // A link is looked through: what it leads to is what a read or a chmod would reach.
    bool link = S_ISLNK(st->st_mode) && RealFolders::Identity(path.Text(), true, target);
    for (const ClientPathCache::Protected &p : c.protectedFiles)
        if (p.exists && (id == p.id || (link && target == p.id)))
            return true;
    return false;
}

} // namespace

bool ClientSvc::IsProtected(Client *client, const StrPtr &path, const StrPtr *real)
{
    const ClientPathCache &c = BuiltCache(client);
    struct stat st;
    return ProtectedByName(client, c, path, real) ||
           ProtectedByIdentity(c, path, lstat(path.Text(), &st) == 0 ? &st : nullptr);
}

bool ClientSvc::CheckFilePath(Client *client, FileSys *f, Error *e, int skip)
{
    f->guard &= ~(FSG_NOFOLLOW | FSG_NOFOLLOW_OPEN | FSG_REGULAR); // a file object reused
    const StrPtr &path = *f->Path();
    const StrPtr &clientPath = client->GetClientPath();
    // "-" would be the program's own standard input or output, never a workspace file.
    if (!path.Length() || path == "-") {
        e->Set(MsgClient::NotUnderPath) << path << clientPath;
        return false;
    }
    ClientPathCache &c = BuiltCache(client);
    bool byName = skip != NamesCheckedAhead;
    StrBuf &real = c.real;
    bool resolved = byName && c.folders.RealParent(path, real);
    // The file's own lstat: the one a Stat of this path just took, else a fresh one.
    struct stat st
    {
    };
    bool exists = false;
    if (f->lastStatus.lstatTaken) {
        exists = true;
        st.st_dev = static_cast<dev_t>(f->lastStatus.dev);
        st.st_ino = static_cast<ino_t>(f->lastStatus.ino);
        st.st_mode = static_cast<mode_t>(f->lastStatus.mode);
    } else if (skip != SkipFileItself) {
        exists = lstat(path.Text(), &st) == 0;
    }
    if ((byName && ProtectedByName(client, c, path, resolved ? &real : nullptr)) ||
        ProtectedByIdentity(c, path, exists ? &st : nullptr)) {
        e->Set(MsgClient::PathProtected) << path;
        return false;
    }
    f->guard |= FSG_REGULAR;
    if (skip == SkipClientPath)
        return true;
    bool allowed = !byName || !HasParentStep(path);
    if (byName && allowed && clientPath.Length()) {
        if (f->IsUnderPath(clientPath))
            allowed = resolved && UnderRealRoot(c, real);
        else
            allowed = f->IsUnderPath(client->GetTempPath()) && FileSys::IsOwnTemp(path);
    }
    if (!allowed) {
        e->Set(MsgClient::NotUnderPath) << path << clientPath;
        return false;
    }
    if (clientPath.Length()) {
        // The file itself is never followed for a change; a read follows a link only while it
        // stays inside.
        f->guard |= FSG_NOFOLLOW;
        StrBuf target;
        if (exists && S_ISLNK(st.st_mode) &&
            !(RealFolders::RealPath(path.Text(), target) && UnderRealRoot(c, target)))
            f->guard |= FSG_NOFOLLOW_OPEN;
    }
    return true;
}

void ClientSvc::ReportRefusedRead(Client *client, Error *e)
{
    if (e->CheckId(MsgSupp::NotRegularFile) || e->CheckId(MsgSupp::LinkNotFollowed))
        client->OutputError(e);
}

bool ClientSvc::ChunkMapForPath(Client *client, const StrPtr *path, StrBuf &reason, Error *e,
                                int *guard)
{
    ClientUser *ui = client->GetUi();
    std::unique_ptr<FileSys> f(ui ? ui->File(FTYPE_BINARY) : FileSys::Create(FTYPE_BINARY));
    if (!f)
        return false;
    f->Set(*path, e);
    if (e->Test())
        return false;
    bool allowed = CheckFilePath(client, f.get(), e);
    if (guard)
        *guard = f->guard;
    f.reset();
    if (!allowed)
        return false;
    if (FileSys::FileExists(path->Text()))
        return true;
    reason.Set("missing");
    return false;
}

int clientDirectoryEntryCount(const StrPtr *path, Error *e)
{
    std::unique_ptr<FileSys> dir = FileSys::CreateUPtr(FTYPE_TEXT);
    dir->Set(*path);
    if (!(dir->Stat() & FSF_DIRECTORY))
        return 0;
    std::unique_ptr<StrArray> names(dir->ScanDir(e));
    if (!names || e->Test())
        return 0;
    return names->Count();
}
