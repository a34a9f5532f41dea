// clientConvertFile: rewrites a workspace file from one charset to another through a temporary
// beside it, so that a failed conversion leaves the file as it was. Never replies.
#include "client/clientfileops.h"

#include <memory>

#include "client/client.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

// Copies source into target in blocks; false once anything, even a notice, lands in e.
bool CopyBlocks(FileSys *source, FileSys *target, Error *e)
{
    int size = FileSys::BufferSize();
    std::unique_ptr<char[]> buf(new char[size > 0 ? size : 65536]);
    for (;;) {
        // Only the count read is written on, so a short last block is copied at its true length; a
        // count of zero or less ends the loop as success.
        int n = source->Read(buf.get(), size, e);
        if (e->GetErrorCount())
            return false;
        if (n <= 0)
            return true;
        target->Write(buf.get(), n, e);
        if (e->GetErrorCount())
            return false;
    }
}

// Adds the conversion message to whatever e already holds, so the user sees the cause together
// with the path and both charset names.
void ReportFailure(Client *client, const StrPtr &path, const StrPtr &from, const StrPtr &to,
                   Error *e)
{
    e->Set(MsgSupp::ConvertFailed) << path << from << to;
    client->OutputError(e);
}

} // namespace

void clientConvertFile(Client *client, Error *e)
{
    // The file-name view may still hold the last message's converted path.
    client->NewHandler();
    StrPtr *path = client->GetFileNameView()->GetVar("path", e);
    StrPtr *perms = client->GetVar("perms", e);
    StrPtr *charset1 = client->GetVar("charset", 1);
    StrPtr *charset2 = client->GetVar("charset", 2);
    // The indexed lookups are not given e, so a missing first or second charset has to be turned
    // into an error by hand.
    if (!e->Test() && (!charset1 || !charset2))
        e->Set(MsgSupp::NoParm) << "charset";
    // ReportFailure needs the path and both charset names, so a request lacking one ends here with
    // e left set for the caller.
    if (e->Test())
        return;

    CharSetApi::CharSet from = CharSetApi::Lookup(charset1->Text(), client->GetEnviro());
    CharSetApi::CharSet to = CharSetApi::Lookup(charset2->Text(), client->GetEnviro());
    if (static_cast<int>(from) < 0 || static_cast<int>(to) < 0)
        return;

    std::unique_ptr<FileSys> f(ClientSvc::FileFromPath(client, "path", e));
    if (f) {
        f->contentCharSet = from;
        int stat = f->Stat();
        // A rename onto a symlink would replace the link itself, not the file it names, so links
        // are refused along with folders and missing files.
        if (!(stat & FSF_EXISTS) || (stat & (FSF_SYMLINK | FSF_DIRECTORY))) {
            e->Set(MsgClient::FileOpenError);
        } else {
            ClientUser *ui = client->GetUi();
            std::unique_ptr<FileSys> temp(ui ? ui->File(f->type) : FileSys::Create(f->type));
            // Conversion pivots on UTF-8: blocks come out of f as UTF-8 and temp turns them into
            // the target charset as they are written.
            std::unique_ptr<CharSetCvt> reading(CharSetCvt::FindCvt(from, CharSetApi::UTF_8));
            std::unique_ptr<CharSetCvt> writing(CharSetCvt::FindCvt(CharSetApi::UTF_8, to));
            if (!temp) {
                e->Set(MsgClient::FileOpenError);
            } else {
                temp->MakeLocalTemp(f->Path()->Text());
                temp->contentCharSet = to;
                temp->SetDeleteOnClose();
                f->Translator(reading.get());
                temp->Translator(writing.get());
                f->Open(FOM_READ, e);
                if (!e->Test())
                    temp->Open(FOM_WRITE, e);
                // If either open failed, the test short-circuits: nothing is copied, and control
                // goes on to the closes and the report at the end.
                if (!e->Test() && !CopyBlocks(f.get(), temp.get(), e)) {
                    // Errors from these closes are dropped so that e keeps the reason the copy
                    // stopped.
                    Error ignored;
                    f->Close(&ignored);
                    temp->Close(&ignored); // delete-on-close removes it
                    ReportFailure(client, *path, *charset1, *charset2, e);
                    return;
                }
                Error closing;
                f->Close(&closing);
                // Buffered data may fail only at close, so this error must reach e and stop the
                // rename. If e already holds a failure, the close error goes aside instead.
                temp->Close(e->Test() ? &closing : e);
                if (!e->Test() && closing.Test())
                    *e = closing;
                if (!e->Test()) {
                    temp->ClearDeleteOnClose();
                    temp->Rename(f.get(), e);
                    if (!e->Test())
                        f->Chmod(FileSys::Perm(perms->Text()), e);
                    else
                        temp->Unlink();
                }
            }
        }
    }
    if (e->GetErrorCount())
        ReportFailure(client, *path, *charset1, *charset2, e);
}
