// ClientSvc: every path the server names passes the protected-file check, and the permitted-path
// check of ZVCLIENTPATH, before a handler touches it.
#include "client/clientsvc.h"

#include <cstring>
#include <memory>

#include "client/client.h"
#include "client/clientfiletype.h"
#include "client/clientuser.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strarray.h"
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

FileSys *ClientSvc::FileFromPath(Client *client, const char *pathVar, const char *typeVar, Error *e)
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
    return FileFromPathNoVar(client, path, t, utf8bom, e);
}

FileSys *ClientSvc::FileFromPathNoVar(Client *client, const StrPtr *path, FileSysType type,
                                      const StrPtr *utf8bom, Error *e)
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
    if (e->Test() || !CheckFilePath(client, f.get(), e)) {
        client->OutputError(e);
        return nullptr;
    }
    if ((type & 0x0F) == FTYPE_UTF8 && utf8bom && utf8bom->Length() && utf8bom->IsNumeric())
        f->contentCharSet = utf8bom->Atoi() == 1 ? CharSetApi::UTF_8_BOM : CharSetApi::UTF_8;
    return f.release();
}

bool ClientSvc::CheckFilePath(Client *client, FileSys *f, Error *e, int skip)
{
    const StrPtr &path = *f->Path();
    if (client->CheckSystemIgnore(path)) {
        e->Set(MsgClient::PathProtected) << path;
        return false;
    }
    if (skip)
        return true;
    const StrPtr &clientPath = client->GetClientPath();
    if (!HasParentStep(path) &&
        (f->IsUnderPath(clientPath) || f->IsUnderPath(client->GetTempPath())))
        return true;
    e->Set(MsgClient::NotUnderPath) << path << clientPath;
    return false;
}

bool ClientSvc::ChunkMapForPath(Client *client, const StrPtr *path, StrBuf &reason, Error *e)
{
    ClientUser *ui = client->GetUi();
    std::unique_ptr<FileSys> f(ui ? ui->File(FTYPE_BINARY) : FileSys::Create(FTYPE_BINARY));
    if (!f)
        return false;
    f->Set(*path, e);
    if (e->Test())
        return false;
    bool allowed = CheckFilePath(client, f.get(), e);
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
