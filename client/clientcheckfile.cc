// clientCheckFile and clientCheckFileType: the server asks whether a workspace file exists, has
// a digest, or which type it should be added as. Files that cannot be added are told to the user
// as messages and get no reply. Leans on ClientSvc, LookupType, Ignore and the file layer.
#include "client/clientfileops.h"

#include <memory>

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientfiletype.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "msgs/msgclient.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvtunable.h"
#include "sys/enviro.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"

namespace {

// What to do with a detected type. Each row of the table holds two of these, and
// clientCheckFileType picks one by the client's level, then acts on it in its switch.
enum CheckAction
{
    Keep = 0,
    Assume = 1,
    Substitute = 2,
    Size = 3,
    Refuse = 4,
};

// A level under `threshold` takes `below`, any other takes `atOrAbove`. Where both are equal, as
// in the rows with -1, the level makes no difference. A row may leave `alternative` null only if
// neither action is Assume or Substitute, since those two use it unchecked; a null `compressed`
// just means the plain name is used.
struct CheckRow
{
    int type;
    const char *name;
    int threshold;
    int below;
    int atOrAbove;
    const char *alternative;
    const char *compressed;
};

// The first row also serves every type not listed.
constexpr CheckRow checkRows[] = {
    {0x0001, "text", 0, Keep, Size, "text", "ctext"},
    {0x0101, "xtext", 0, Substitute, Size, "text", "text+Cx"},
    {0x0002, "binary", 0, Keep, Keep, "binary", nullptr},
    {0x0102, "xbinary", 0, Substitute, Keep, "binary", nullptr},
    {0x0202, "apple", 4, Substitute, Keep, "binary", nullptr},
    {0x0302, "apple+x", 4, Substitute, Keep, "binary", nullptr},
    {0x0402, "ubinary", 3, Substitute, Keep, "binary", nullptr},
    {0x0006, "symlink", 1, Refuse, Keep, nullptr, nullptr},
    {0x0007, "resource", 2, Refuse, Keep, nullptr, nullptr},
    {0x0008, "special", -1, Refuse, Refuse, nullptr, nullptr},
    {0x0005, "directory", -1, Refuse, Refuse, nullptr, nullptr},
    {0x0009, "missing", -1, Assume, Assume, "text", nullptr},
    {0x000A, "unreadable", -1, Assume, Assume, "text", nullptr},
    {0x000B, "empty", -1, Assume, Assume, "text", nullptr},
    {0x000C, "unicode", 5, Substitute, Size, "text", "unicode+C"},
    {0x010C, "xunicode", 5, Substitute, Size, "text", "xunicode+C"},
    {0x000E, "utf16", 6, Substitute, Size, "binary", "utf16+C"},
    {0x010E, "xutf16", 6, Substitute, Size, "binary", "xutf16+C"},
    {0x000F, "utf8", 7, Substitute, Size, "text", "utf8+C"},
    {0x010F, "xutf8", 7, Substitute, Size, "text", "xutf8+C"},
};

// The whole value must match, modifier bits included, so a known base type with an unlisted
// modifier gets the text row rather than the row of its base.
const CheckRow &RowOf(int type)
{
    for (const CheckRow &row : checkRows)
        if (row.type == type)
            return row;
    return checkRows[0];
}

// Null stays null, so an optional variable the server did not send can still be told from one it
// did.
const char *Text(const StrPtr *v)
{
    return v ? v->Text() : nullptr;
}

ClientUser *Ui(Client *client)
{
    // One shared silent user stands in when the client has none, so callers can send messages
    // without a null test.
    static ClientUserNULL nobody(nullptr);
    ClientUser *ui = client->GetUi();
    return ui ? ui : &nobody;
}

// A file the user cannot add: told as a message, counted, and no reply.
void CantAdd(Client *client, Error *msg)
{
    Ui(client)->Message(msg);
    client->CountError();
}

// A fatal error is not shown here and stays in `e` for the caller's caller.
void Report(Client *client, Error *e)
{
    if (e->Test() && !e->IsFatal())
        client->OutputError(e);
}

FileSys *NewFile(Client *client, FileSysType type)
{
    // The user interface may supply its own kind of file, so it is asked first. The result can be
    // null, and the caller owns it.
    ClientUser *ui = client->GetUi();
    FileSys *f = ui ? ui->File(type) : FileSys::Create(type);
    if (f)
        f->contentCharSet = client->ContentCharset();
    return f;
}

// Whether a symbolic link leads to a folder.
bool LinkToFolder(const StrPtr &path)
{
    // Reads the link's text, resolves it against the folder holding the link, and checks what is
    // there. Anything that cannot be read or resolved counts as not leading to a folder.
    std::unique_ptr<FileSys> link(FileSys::Create(FTYPE_SYMLINK));
    if (!link)
        return false;
    link->Set(path);
    StrBuf target;
    Error e;
    link->ReadFile(&target, &e);
    if (target.Length() && target.End()[-1] == '\n') // a link's text reads as one line
        target.SetLength(target.Length() - 1);
    target.NulTerminate();
    if (e.Test() || !target.Length())
        return false;
    // A relative target counts from the link's own folder, not from the current directory: a link
    // /ws/a/l holding "../b" means /ws/b.
    std::unique_ptr<PathSys> where(PathSys::Create());
    where->Set(path);
    where->ToParent();
    StrBuf parent(*where);
    where->SetLocal(parent, target);
    std::unique_ptr<FileSys> pointed(FileSys::Create(FTYPE_BINARY));
    pointed->Set(*where);
    int stat = pointed->Stat();
    // One step is followed: a target that is itself a link gives false, wherever that second link
    // leads.
    return (stat & FSF_DIRECTORY) && !(stat & FSF_SYMLINK);
}

// A link on the way to the file makes its path unusable: the link itself when it leads to a
// folder, or any linked folder up to and including the top of the check.
bool LinkOnTheWay(Client *client, const StrPtr &path, const StrPtr &top, int depth)
{
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(path);
    // `depth` is the server's checkLinksN, or 0 if not sent, so the link itself is checked by
    // default; from 3 up only the folders above it are.
    if ((f->Stat() & FSF_SYMLINK) && depth <= 2 && LinkToFolder(path)) {
        Error msg;
        msg.Set(MsgClient::CheckFileBadPath) << path << path;
        CantAdd(client, &msg);
        return true;
    }
    std::unique_ptr<PathSys> dir(PathSys::Create());
    dir->Set(path);
    // Each folder is tested before it is compared with `top`, so `top` itself is covered. For
    // /ws/a/b/f with top /ws/a, the folders tested are /ws/a/b and /ws/a. If `top` is not above
    // the path, the walk goes on until there is no parent left.
    while (dir->ToParent()) {
        std::unique_ptr<FileSys> d(FileSys::Create(FTYPE_BINARY));
        d->Set(*dir);
        if (d->Stat() & FSF_SYMLINK) {
            Error msg;
            msg.Set(MsgClient::CheckFileBadPath) << path << *dir;
            CantAdd(client, &msg);
            return true;
        }
        if (!dir->SCompare(top))
            break;
    }
    return false;
}

// The size the content has in the server's form, for a file detected as `detected`.
long long ServerSize(Client *client, FileSys &checked, int &detected, int usedType, bool fromStatus,
                     long long plainSize)
{
    // These kinds have no content to translate, so the size passed in stands.
    switch (detected & FTYPE_MASK) {
    case FTYPE_MISSING:
    case FTYPE_EMPTY:
    case FTYPE_DIRECTORY:
    case FTYPE_SPECIAL:
    case FTYPE_UNREADABLE:
        return plainSize;
    default:
        break;
    }
    auto used = static_cast<FileSysType>(usedType);
    CharSetCvt *cvt = ClientSvc::XCharset(client, 1);
    bool link = (used & FTYPE_MASK) == FTYPE_SYMLINK;
    // Reading the whole file is avoided when type and character set already make both sizes equal.
    // Links do not take this shortcut and are measured below.
    if (!link && ClientSvc::SizeMatchesDepot(used, cvt))
        return plainSize;
    std::unique_ptr<FileSys> f(NewFile(client, used));
    if (!f)
        return plainSize;
    f->Set(*checked.Path());
    f->guard = checked.guard;
    f->Translator(cvt);
    Error e;
    // No digest is wanted here, just the length that comes back from reading the file through the
    // translator.
    long long length = f->Digest(nullptr, &e);
    if (!e.Test())
        return length;
    // A type taken from status alone has not been proven by a read. If this first read fails for a
    // reason other than translation, `detected` is changed in the caller too, so that
    // clientCheckFileType then uses the "unreadable" row.
    if (fromStatus && (detected & FTYPE_MASK) == FTYPE_BINARY && !e.CheckId(MsgSupp::NoTrans) &&
        !e.CheckId(MsgSupp::PartialChar))
        detected = FTYPE_UNREADABLE;
    return plainSize;
}

} // namespace

// Returns the type name to reply with, or null if the file is refused; any message for the user is
// left in `e`. For example, unicode (threshold 5) at level 4 gives "text" with a substitution
// message, while at level 5 it gives "unicode", or "unicode+C" with sizeFlag set. The result may
// point into `forceType`, so that must outlive it.
const char *clientCheckFileType(FileSys *f, FileSysType detected, int level, int sizeFlag,
                                int scanSize, const StrPtr *type2, const StrPtr *forceType,
                                const StrPtr *type3, Error *e)
{
    const CheckRow &row = RowOf(detected);
    int action = level < row.threshold ? row.below : row.atOrAbove;
    const StrPtr &path = *f->Path();
    const char *forced = Text(forceType);
    switch (action) {
    case Keep:
        // A link keeps its own type over a forced one unless the tunable lets the type map apply
        // to links.
        if (row.type == FTYPE_SYMLINK && !zvtunable.Value(ZVT_FILESYS_SYMLINK_TYPEMAP))
            return row.name;
        return forced ? forced : row.name;
    case Assume: {
        const char *result = forced ? forced : row.alternative;
        // The order matters: `type2` wins over the no-scan message. `type3` changes just the
        // wording, and the type returned is still `result`.
        if (type2)
            e->Set(MsgClient::CheckFileAssumeWild) << path << row.name << result << *type2;
        else if (row.type == FTYPE_UNREADABLE && FileSys::BinaryScanSize(scanSize) < 1)
            e->Set(MsgClient::CheckFileNoScan) << path << (type3 ? type3->Text() : result);
        else
            e->Set(MsgClient::CheckFileAssume)
                << path << row.name << (type3 ? type3->Text() : result);
        return result;
    }
    case Substitute:
        // A forced type is not considered here; the client's level is too low for the detected
        // type, and the row's alternative is used.
        e->Set(MsgClient::CheckFileSubst) << path << row.alternative << row.name;
        return row.alternative;
    case Size:
        // A forced type is returned as it is, so a large file does not switch it to the compressed
        // form.
        if (forced)
            return forced;
        return sizeFlag && row.compressed ? row.compressed : row.name;
    case Refuse:
        e->Set(MsgClient::CheckFileCant) << path << row.name;
        return nullptr;
    default:
        return "text";
    }
}

// Works through the kinds of request in turn, and the first that applies ends the handler: a move
// revert blocked by a non-empty folder, a digest of a named kind, alternate sync, links on the
// way, ignore rules, a check with a known type, and last the detection of a type for a new file.
void clientCheckFile(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *path = client->GetFileNameView()->GetVar("path", e);
    StrPtr *confirm = client->GetVar("confirm", e);
    StrPtr *type = client->GetVar("type");
    StrPtr *type2 = client->GetVar("type2");
    StrPtr *type3 = client->GetVar("type3");
    StrPtr *forceType = client->GetVar("forceType");
    StrPtr *forceTypeBits = client->GetVar("forceTypeBits");
    StrPtr *digest = client->GetVar("digest");
    StrPtr *digestType = client->GetVar("digestType");
    StrPtr *sendFileSize = client->GetVar("sendFileSize");
    StrPtr *sendDigest = client->GetVar("sendDigest");
    StrPtr *scanSize = client->GetVar("scanSize");
    StrPtr *ignore = client->GetVar("ignore");
    StrPtr *checkLinks = client->GetVar("checkLinks");
    StrPtr *checkLinksN = client->GetVar("checkLinksN");
    StrPtr *revertMoveCheck = client->GetVar("revertmovecheck");
    long long serverFileSize = 0;
    // Kept apart from the size itself, because a size of 0 that was sent is a limit any non-empty
    // file exceeds, while no size at all means no limit.
    bool serverSizeGiven = false;
    if (StrPtr *fileSize = client->GetVar("fileSize")) {
        serverSizeGiven = true;
        serverFileSize = fileSize->Atoi64();
        if (!sendFileSize)
            client->RemoveVar("fileSize"); // not echoed in the reply
    }

    // Runs before `e` is tested, hence the separate test of `path`. An empty folder passes and
    // goes on to the checks below.
    if (revertMoveCheck && path) {
        Error scan;
        int entries = clientDirectoryEntryCount(path, &scan);
        if (scan.Test()) {
            client->OutputError(&scan);
            return;
        }
        if (entries >= 1) {
            if (StrPtr *notEmpty = client->GetVar("revertmovedirnotempty")) {
                Error msg;
                msg.Set(MsgClient::DirectoryNotEmpty) << *notEmpty;
                CantAdd(client, &msg);
            }
            Error msg;
            msg.Set(MsgClient::CantRevertDirectoryNotEmpty) << *revertMoveCheck << *path;
            CantAdd(client, &msg);
            return;
        }
    }

    // A missing path or confirm is left to the dispatch loop.
    if (e->Test()) {
        Report(client, e);
        return;
    }

    if (digest && digestType) {
        // Fetched again with `e`, because the type is optional elsewhere but required for this
        // kind of request.
        type = client->GetVar("type", e);
        if (e->Test()) {
            Report(client, e);
            return;
        }
        int kind = clientFileDigestType(digestType);
        std::unique_ptr<FileSys> f(ClientSvc::FileFromPath(client, "path", e));
        if (!f)
            return;
        const char *status = "missing";
        // A link counts as present even when the exists flag is not set, so a link leading nowhere
        // is not reported missing.
        if (f->Stat() & (FSF_EXISTS | FSF_SYMLINK)) {
            StrBuf local;
            Error de;
            f->ComputeDigest(static_cast<FileDigestType>(kind), &local, &de);
            // A file that is there but cannot be digested stays "exists"; "same" needs an
            // error-free, non-empty digest equal to the server's.
            status = !de.Test() && local.Length() && !local.CCompare(*digest) ? "same" : "exists";
            ClientSvc::ReportRefusedRead(client, &de);
        }
        client->SetVar("type", *type);
        client->SetVar("status", status);
        client->Confirm(confirm);
        Report(client, e);
        return;
    }

    StrRef textName("text");
    // A true result means the request was dealt with there, so nothing more may be sent from here.
    if (AltSyncCheckFile(client, confirm, "", type ? type : &textName, e) || e->Test())
        return;

    if (checkLinks &&
        LinkOnTheWay(client, *path, *checkLinks, checkLinksN ? checkLinksN->Atoi() : 0))
        return;

    if (ignore) {
        const char *config = client->GetEnviro() ? client->GetEnviro()->Get("ZVCONFIG") : nullptr;
        if (client->GetIgnore()->Reject(*path, client->GetIgnoreFile(), config)) {
            Error msg;
            msg.Set(MsgClient::CheckFileCant) << *path << "ignored";
            CantAdd(client, &msg);
            return;
        }
        // The ignore test was all the server wanted, so a file that passes gets its reply without
        // type or digest work. An empty confirm means no reply at all.
        if (*ignore == "client-Ack") {
            if (confirm->Length())
                client->Confirm(confirm);
            return;
        }
    }

    if (type) {
        bool digesting = digest || sendDigest;
        std::unique_ptr<FileSys> f(
            ClientSvc::FileFromPath(client, "path", digesting ? "type" : nullptr, e));
        if (!f)
            return;
        const char *status = f->Stat() & (FSF_EXISTS | FSF_SYMLINK) ? "exists" : "missing";
        long long size = -1;
        // A differing non-zero size already rules out "same", so the read is skipped: with 100
        // from the server and 120 on disk the status stays "exists" and no digest is computed. A
        // size of 0 or none does not skip it.
        if (digesting && !(serverFileSize && serverFileSize != f->GetSize())) {
            // The digest must be taken over the server's form of the content, or a translated file
            // would never match.
            f->Translator(ClientSvc::XCharset(client, 1));
            StrBuf md5;
            Error de;
            size = f->Digest(&md5, &de);
            if (de.Test())
                size = -1;
            else if (digest && !md5.CCompare(*digest))
                status = "same";
            if (sendDigest && !de.Test())
                client->SetVar("digest", md5);
            ClientSvc::ReportRefusedRead(client, &de);
        }
        // A failed digest must not fail the command; the reply still goes out with the status
        // found so far.
        e->Clear();
        // Prefers the translated length from the digest; -1 marks that none was obtained, and the
        // size on disk is sent instead.
        if (sendFileSize)
            client->SetVar("fileSize", size >= 0 ? size : f->GetSize());
        client->SetVar("type", *type);
        client->SetVar("status", status);
        client->Confirm(confirm);
        return;
    }

    int scan = scanSize ? scanSize->Atoi() : -1;
    std::unique_ptr<FileSys> f(
        ClientSvc::FileFromPathNoVar(client, path, FTYPE_BINARY, nullptr, e));
    if (!f)
        return;
    // With a forced type at hand and a level of at least 7, the content need not be scanned to
    // choose a type, so the file's status is enough.
    bool fromStatus = forceType && forceTypeBits && !type2 && client->GetFileTypeLevel() >= 7;
    int detected = fromStatus ? f->CheckTypeStat(1) : f->CheckType(scan);
    long long size = f->GetSize();

    if (sendFileSize) {
        int used = detected;
        if (forceTypeBits) {
            Error le;
            FileSysType forced = LookupType(forceTypeBits, &le);
            // Forced type bits that cannot be looked up are passed over without a message, and the
            // size is measured as the detected type.
            if (!le.Test())
                used = forced;
        }
        // Matches the rule in clientCheckFileType: a link that will keep its own type must also be
        // measured as a link.
        if ((detected & FTYPE_MASK) == FTYPE_SYMLINK &&
            !zvtunable.Value(ZVT_FILESYS_SYMLINK_TYPEMAP))
            used = detected;
        // Must come before the type is chosen, since it may turn `detected` into unreadable and
        // its size is compared with the server's limit. With a limit of 1000, a text file of 1500
        // becomes "ctext".
        size = ServerSize(client, *f, detected, used, fromStatus, size);
        client->SetVar("fileSize", size);
    }

    Error msg;
    const char *name = clientCheckFileType(
        f.get(), static_cast<FileSysType>(detected), client->GetFileTypeLevel(),
        serverSizeGiven && size > serverFileSize, scan, type2, forceType, type3, &msg);
    // Assumptions and substitutions are told to the user too, though the file still gets its reply
    // below.
    if (msg.GetErrorCount())
        Ui(client)->Message(&msg);
    // The refusal was just shown as a message; it is counted as an error and the server gets no
    // confirm, so the file is not added.
    if (!name) {
        client->CountError();
        return;
    }
    client->SetVar("type", name);
    client->SetVar("status", "exists");
    client->Confirm(confirm);
}
