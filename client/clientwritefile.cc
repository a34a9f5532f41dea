// Receiving a file: the File variant installs it through a temporary beside the target (digest
// checked, committed by rename), Diff shows it against the workspace file, Match hands it on.
// Leans on ClientFile, ClientSvc, Handlers, MD5 and the file layer.
#include "client/clientwritefile.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "client/client.h"
#include "client/clientchunkmap.h"
#include "client/clientfile.h"
#include "client/clientmatch.h"
#include "client/clientprogressreport.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/zvtunable.h"
#include "sys/filesys.h"

namespace {

// Receives a file as an open, a run of writes and a close, with a ClientFile in the client's
// handler table carrying the state between the messages. The open picks where the bytes go and
// which digest is kept, the writes append and feed that digest, and the close runs the checks
// before it renames, diffs or hands the file to the match code. A failure marks the ClientFile, so
// later writes for the handle are dropped and the close does not commit. nullSync is set by each
// open on this thread and makes the writes and the close return early.
thread_local int nullSync = 0;

// An absent variable is false, the text "false" is false, and anything else, even an empty value,
// is true.
bool Flag(const StrPtr *v)
{
    return v && *v != "false";
}

// Content the server's MD5 is computed over as sent: text-like and uncompressed, resource, or an
// Apple type. Every other type is digested by the file layer as written.
bool DigestAsSent(FileSysType type)
{
    int low = type & FTYPE_MASK;
    bool textLike = (low == 0x1 || low == 0xC || low == 0xE || low == 0xF) && !(type & 0xC00);
    return textLike || (type & 0xFFF) == FTYPE_RESOURCE || (type & FTYPE_M_APPLE);
}

// A name outside the table gives 0, which PrepareTarget passes on to ComputeDigest as it is. The
// name must not be null.
int DigestTypeOf(const StrPtr *name)
{
    static const struct
    {
        const char *name;
        int type;
    } kinds[] = {{"md5", 1}, {"GitText", 2}, {"GitBinary", 3}, {"sha256", 4}};
    for (const auto &k : kinds)
        if (*name == k.name)
            return k.type;
    return 0;
}

ClientProgressReport *FileProgress(Client *client, const StrPtr &path, long long size)
{
    ClientUser *ui = client->GetUi();
    ClientProgress *p = ui ? ui->CreateProgress(2, size) : nullptr;
    if (!p)
        return nullptr;
    auto *report = new ClientProgressReport(p);
    report->Description(path);
    report->Units(3);
    // Counted in units of 1024 bytes, like the shift by 10 in clientWriteFile: 10240 bytes give a
    // total of 10.
    report->Total(static_cast<long>(size / 1024));
    return report;
}

// The user interface, when there is one, makes the file object, so an application can supply its
// own kind. The caller owns the result and has to allow for null.
FileSys *NewFile(Client *client, FileSysType type)
{
    ClientUser *ui = client->GetUi();
    return ui ? ui->File(type) : FileSys::Create(type);
}

// What the open message asks for.
struct OpenRequest
{
    StrPtr *path;
    StrPtr *handle;
    StrPtr *func;
    StrPtr *time;
    bool noclobber;
    StrPtr *fileSize;
    StrPtr *serverSize;
    StrPtr *perms;
    StrPtr *diffFlags;
    StrPtr *digest;
    StrPtr *digestType;
};

// Steps of the File variant before the file is opened; false with e set when it may not go on.
// st: the file's status, taken before the path rule looked at it.
bool PrepareTarget(Client *client, ClientFile *cf, const OpenRequest &rq, bool existed, int st,
                   Error *e)
{
    FileSys *f = cf->file;
    if (rq.digestType && existed) {
        StrBuf local;
        f->ComputeDigest(static_cast<FileDigestType>(DigestTypeOf(rq.digestType)), &local, e);
        // A digest that can't be computed, or that the server did not send, counts as a
        // difference. The file is replaced only when its content is proved to be what the server
        // expects, and the user sees one message for every such case.
        bool same = !e->Test() && rq.digest && local == *rq.digest;
        e->Clear();
        if (!same) {
            e->Set(MsgClient::NoModifiedFile) << "update" << *rq.path;
            return false;
        }
    }
    // Both bits are masked but only the writable one may be set, so a writable plain file is
    // refused while a symlink passes whatever its mode.
    if (rq.noclobber && (st & (FSF_WRITEABLE | FSF_SYMLINK)) == FSF_WRITEABLE) {
        e->Set(MsgClient::ClobberFile) << *rq.path;
        return false;
    }

    // An existing target is not touched yet: the content goes to a temporary, and the target is
    // kept in indirectFile for the rename at the close. f is switched to the temporary too, so the
    // permissions, time and size set further down land on the file that is really written.
    if ((st & (FSF_EXISTS | FSF_SYMLINK)) && !(st & FSF_SPECIAL) && !(st & FSF_DIRECTORY) &&
        f->DoIndirectWrites()) {
        std::unique_ptr<FileSys> temp(NewFile(client, f->type));
        if (!temp) {
            e->Set(MsgClient::FileOpenError);
            return false;
        }
        temp->contentCharSet = f->contentCharSet;
        temp->guard = f->guard;
        temp->Set(*f->Path());
        temp->MakeLocalTemp(f->Path()->Text());
        // Each way out that does not commit leaves this set, so the temporary goes away by itself.
        // clientCloseFile clears it only after the rename has worked.
        temp->SetDeleteOnClose();
        cf->indirectFile = f;
        cf->file = f = temp.release();
    } else if (st & FSF_SYMLINK) {
        // The old link is removed first, so that the write makes something new at this path
        // instead of meeting the link.
        f->Unlink(e);
        if (e->Test())
            return false;
        f->SetDeleteOnClose();
    } else if (st & FSF_EXISTS) {
        // Only an attempt: if the file stays read-only, the open that follows reports it.
        // Delete-on-close is not set here, because this file was there before the transfer.
        Error ignored;
        f->Chmod2(FPERM_READWRITE, &ignored);
    } else {
        f->MkDir(e);
        if (e->Test()) {
            e->Clear();
            e->Set(MsgClient::MkDir) << *rq.path;
            return false;
        }
        f->SetDeleteOnClose();
    }

    if (rq.perms && *rq.perms == "rw")
        f->perms = FPERM_READWRITE;
    if (rq.time)
        f->modTime = rq.time->Atoi64();
    // Kept on the file as well, because clientCloseFile compares sizeHint with the final write
    // position.
    if (rq.fileSize)
        f->sizeHint = cf->fileSize = rq.fileSize->Atoi64();
    if (rq.serverSize)
        cf->progress = FileProgress(client, *rq.path, rq.serverSize->Atoi64());
    return true;
}

// The symlink's received target, resolved against the real folder that will hold the link, may
// not name a protected file nor (while links are restricted) lead out of the client path.
void CheckLinkTarget(Client *client, ClientFile *cf, Error *e)
{
    const char *text = cf->symlinkText.Text();
    // Only the text before the first newline is the target: "../lib/a" followed by a newline gives
    // n = 8.
    int n = 0;
    while (n < cf->symlinkText.Length() && text[n] != '\n')
        ++n;
    // The probe below takes its path as a C string, which would end at a zero byte, so the path
    // checked would be shorter than the text received.
    if (std::memchr(text, 0, static_cast<size_t>(n))) {
        e->Set(MsgSupp::BadSymlinkText) << *cf->file->Path();
        return;
    }
    // When a temporary is in use, the link will finally stand at the indirect file's path, so the
    // target is resolved from there.
    const StrPtr &link = cf->indirectFile ? *cf->indirectFile->Path() : *cf->file->Path();
    StrBuf realLink;
    std::filesystem::path linkPath(link.Text());
    if (client->GetPathCache().folders.RealParent(link, realLink))
        linkPath = realLink.Text();
    else if (linkPath.is_relative())
        linkPath = std::filesystem::path(client->GetCwd().Text()) / linkPath;
    // For a link at /ws/dir/l, the text "../x" gives /ws/x. An absolute text replaces the folder
    // altogether, as the path operator defines.
    std::filesystem::path resolved =
        (linkPath.parent_path() / std::string(text, static_cast<size_t>(n))).lexically_normal();
    std::unique_ptr<FileSys> probe = FileSys::CreateUPtr(FTYPE_BINARY);
    probe->Set(StrRef(resolved.c_str()));
    int skip = !zvtunable.Value(ZVT_FILESYS_RESTRICTSYMLINKS) || !client->GetClientPath().Length()
                   ? ClientSvc::SkipClientPath
                   : 0;
    ClientSvc::CheckFilePath(client, probe.get(), e, skip);
}

} // namespace

bool clientNullSync()
{
    return nullSync != 0;
}

void clientOpenFile(Client *client, Error *e)
{
    // Counted before the null sync test, so the statistics are the same whether or not anything is
    // written.
    client->CountRecvFile();
    nullSync = zvtunable.Value(ZVT_FILESYS_CLIENT_NULLSYNC);
    if (nullSync)
        return;

    client->NewHandler();
    OpenRequest rq{client->GetFileNameView()->GetVar("path", e),
                   client->GetVar("handle", e),
                   client->GetVar("func", e),
                   client->GetVar("time"),
                   Flag(client->GetVar("noclobber")),
                   client->GetVar("fileSize"),
                   client->GetVar("serverSize"),
                   client->GetVar("perms"),
                   client->GetVar("diffFlags"),
                   client->GetVar("digest"),
                   client->GetVar("digestType")};
    client->SetLastModTime(0);
    Handlers *handlers = client->GetHandlers();

    if (e->Test()) {
        if (e->IsFatal() || !rq.handle)
            return;
        // The writes and the close for this handle are still to come. A failed entry under it lets
        // them be dropped quietly, where a missing one would be a new error for each message.
        auto *marker = new ClientFile;
        marker->SetError();
        Error reg;
        handlers->Install(rq.handle, marker, &reg);
        if (reg.Test())
            delete marker;
        client->OutputError(e);
        return;
    }

    bool existed = rq.digestType && FileSys::FileExists(rq.path->Text());

    int st = 0;
    FileSys *file = ClientSvc::FileFromPath(client, "path", "type", e, [&st](FileSys *f) {
        st = f->Stat(); // one lstat serves the path rule and the steps before the open
        return false;
    });
    // Registered even when no file could be made, but marked failed, so that the later messages
    // find an entry for their handle.
    auto *cf = new ClientFile(file);
    if (!file && !e->Test())
        e->Set(MsgClient::FileOpenError);
    if (e->Test()) {
        cf->SetError();
        e->Clear();
    }
    handlers->Install(rq.handle, cf, e);
    if (e->Test()) {
        delete cf;
        return;
    }
    if (cf->IsError())
        return;
    if (*rq.handle == "sync")
        handlers->AnyErrors(rq.handle);

    bool isMatch = *rq.func == "client-OpenMatch";
    if (isMatch || *rq.func == "client-OpenDiff") {
        // Diff and match content is never installed: it goes to a global temporary that is deleted
        // on close, and diffName remembers the workspace file to compare it with.
        cf->isDiff = 1;
        file->SetDeleteOnClose();
        cf->diffName.Set(rq.path);
        if (rq.diffFlags)
            cf->diffFlags.Set(rq.diffFlags);
        file->MakeGlobalTemp();
        if (isMatch)
            clientOpenMatch(client, cf, e);
    } else if (!PrepareTarget(client, cf, rq, existed, st, e)) {
        cf->SetError();
        client->OutputError(e);
        return;
    }
    if (e->Test()) {
        cf->SetError();
        client->OutputError(e);
        return;
    }

    // PrepareTarget may have put a temporary in place of the file, so the pointer is read again.
    file = cf->file;
    file->Open(FOM_WRITE, e);
    cf->symlinkText.Clear();
    // With a digestType the digest describes the local file before the update, as PrepareTarget
    // uses it, and can't serve to check the new content.
    if (!e->Test() && !rq.digestType && rq.digest && zvtunable.Value(ZVT_LBR_VERIFY_OUT) &&
        (file->type & FTYPE_MASK) != FTYPE_SYMLINK) {
        cf->serverDigest.Set(rq.digest);
        cf->checksum = new MD5;
        // Exactly one side feeds the MD5: clientWriteFile for types digested as sent, the file
        // layer for the others. Both together would count each byte twice.
        if (!DigestAsSent(file->type))
            file->SetDigest(cf->checksum);
    }
    file->Translator(ClientSvc::XCharset(client, 0));
    if (e->Test()) {
        cf->SetError();
        client->OutputError(e);
    }
}

void clientWriteFile(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *data = client->GetVar("data", e);
    if (data)
        client->CountRecvBytes(data->Length());
    // The bytes are counted above even when they are then thrown away.
    if (nullSync || e->Test())
        return;

    auto *cf = client->GetHandlers()->Get<ClientFile>(handle, e);
    if (!cf || cf->IsError())
        return;

    FileSys *file = cf->file;
    // Updated from the message's own bytes, before the file layer can translate them.
    if (cf->serverDigest.Length() && DigestAsSent(file->type))
        cf->checksum->Update(*data);
    file->Write(data->Text(), data->Length(), e);
    if (!e->Test() && (file->type & FTYPE_MASK) == FTYPE_SYMLINK && data->Length())
        cf->symlinkText.Append(data);
    if (cf->progress)
        cf->progress->Increment(data->Length() >> 10, e->Test() ? 2 : 0);
    if (e->Test()) {
        cf->SetError();
        client->OutputError(e);
    }
}

namespace {

// The MD5 of a finished file as stored, read afresh.
void DigestOfFile(const StrPtr &path, StrBuf &out, Error *e)
{
    std::unique_ptr<FileSys> f = FileSys::CreateUPtr(FTYPE_BINARY);
    f->Set(path);
    f->Digest(&out, e);
}

} // namespace

void clientCloseFile(Client *client, Error *e)
{
    if (nullSync)
        return;
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *func = client->GetVar("func", e);
    StrPtr *commit = client->GetVar("commit");
    if (e->Test())
        return;
    auto *cf = client->GetHandlers()->Get<ClientFile>(handle, e);
    if (!cf)
        return;
    // A match stays registered, failed or not, until "client-AckMatch" answers for it.
    bool isMatch = *func == "client-CloseMatch";
    // Frees the ClientFile on every return below, including the early ones, unless this is a
    // match.
    std::unique_ptr<ClientFile> owned(isMatch ? nullptr : cf);
    FileSys *file = cf->file;
    if (!file)
        return;

    // Checked here because the link's text can arrive in several writes and is whole only now.
    if ((file->type & FTYPE_MASK) == FTYPE_SYMLINK && !cf->IsError())
        CheckLinkTarget(client, cf, e);
    if (!e->Test() && !cf->IsError())
        clientCheckChunksArrived(cf, e);

    // A gzip stream's position counts the stream's bytes, not the file's: no cut by it.
    int compression = file->type & FTYPE_M_COMPMASK;
    bool plain = compression == 0 || compression == FTYPE_M_COMPRESSED;
    // A file announced as 1000 bytes whose position is 800 is cut to 800. A position of 0 or less,
    // or one at or past the hint, changes nothing.
    if (!e->Test() && !cf->IsError() && !cf->chunked && plain && file->sizeHint > 0) {
        long long at = file->Tell();
        if (at > 0 && file->sizeHint > at)
            file->Truncate(at, e);
    }

    Error closeError;
    // The file is closed whatever happened before. If e already holds an error, the close reports
    // into a spare one, so the first cause is what the user sees.
    file->Close(e->Test() ? &closeError : e);
    client->SetLastModTime(file->modTime ? file->modTime : file->StatModTime());

    bool clean = !e->Test() && !cf->IsError();
    if (clean && cf->serverDigest.Length() && commit) {
        StrBuf local;
        // Read back from the disk, which is why this has to come after the close.
        if (cf->chunked)
            DigestOfFile(*file->Path(), local, e);
        else
            cf->checksum->Final(local);
        if (!e->Test() && local != cf->serverDigest) {
            // The message names the real target, not the temporary the user never asked for.
            const StrPtr *shown = cf->indirectFile ? cf->indirectFile->Path() : file->Path();
            e->Set(MsgClient::DigestMisMatch) << *shown << local << cf->serverDigest;
        }
    }

    clean = !e->Test() && !cf->IsError();
    if (clean && cf->isDiff) {
        if (isMatch) {
            // Errors are reported here because this branch returns before the common reporting at
            // the end.
            clientCloseMatch(client, cf, e);
            if (e->Test()) {
                cf->SetError();
                client->OutputError(e);
            }
            return;
        }
        if (*func == "client-CloseDiff") {
            std::unique_ptr<FileSys> workspace(NewFile(client, file->type));
            if (workspace) {
                // Same type and character set as the received file, so that both sides are read
                // alike.
                workspace->contentCharSet = file->contentCharSet;
                workspace->Set(cf->diffName);
                if (ClientUser *ui = client->GetUi())
                    ui->Diff(file, workspace.get(), 0, cf->diffFlags.Text(), e);
            }
        }
    } else if (clean && commit) {
        if (cf->indirectFile) {
            // The old content stays in place until this step. If the rename fails, delete-on-close
            // is still set and the temporary is removed.
            file->Rename(cf->indirectFile, e);
            if (!e->Test())
                file->ClearDeleteOnClose();
        } else {
            file->ClearDeleteOnClose();
        }
    }

    if (cf->progress)
        cf->progress->Increment(0, e->Test() || cf->IsError() ? 2 : 1);
    if (e->Test()) {
        cf->SetError();
        client->OutputError(e);
    }
}
