// ClientMerge2: their revision is written to a temporary beside the workspace file; with the
// server's base digest the change is classified by digests, else by comparing the two files.
#include "client/clientmerge2.h"

#include <cstring>

#include "client/clientuser.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/md5.h"
#include "sys/filesys.h"

namespace {

// Settles a file that has no common base by choosing one side whole. CopyDigest has to come before
// Open, because it switches on the digest path that Open, Write and Close then follow. Close sets
// at most one of the four chunk counts, AutoResolve turns them into a status, and Resolve offers
// that status as its default answer. Select carries out the choice, and after accepting theirs the
// former temporary is the object behind yours.
const char *const twoWayHelp[] = {
    "Two-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "",
    "    Diff:",
    "            d               Diff their file against yours->",
    "",
    "    Edit:",
    "            et              Edit their file (read/write).",
    "            ey              Edit your file (read/write).",
    "",
    "    Misc:",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    nullptr,
};

// Only the low four bits decide, so higher bits of the type do not matter: 0x10C gives 12 and
// passes. Resolve picks its prompt by this.
bool TextLike(FileSysType t)
{
    int low = t & 0xF;
    return low == 1 || low == 12 || low == 14 || low == 15;
}

} // namespace

ClientMerge2::ClientMerge2(ClientUser *ui, FileSysType type, FileSysType theirType)
    : ClientMerge(ui), yours(ui->File(type)), theirs(ui->File(theirType)), theirChecksum(new MD5)
{
    // The temporary vanishes with its object unless Select moves it into place and clears this
    // mark.
    if (theirs)
        theirs->SetDeleteOnClose();
}

ClientMerge2::~ClientMerge2()
{
    delete yours;
    delete theirs;
    delete theirChecksum;
}

void ClientMerge2::CopyDigest(const StrPtr *digest, Error *)
{
    baseDigest.Set(digest ? digest->Text() : "");
    hasDigests = 1;
}

void ClientMerge2::SetTheirModTime(const StrPtr *modTime)
{
    theirModTime = modTime ? modTime->Atoi64() : 0;
}

void ClientMerge2::Open(const StrPtr *name, Error *e, CharSetCvt *cvt, int charset)
{
    if (!yours || !theirs) {
        e->Set(MsgClient::BadFiletype) << "merge";
        return;
    }
    yours->Set(*name);
    if (hasDigests) {
        yours->Digest(&yourDigest, e);
        if (e->Test())
            return;
    }
    theirs->MakeLocalTemp(name->Text());
    theirs->perms = FPERM_READWRITE;
    theirs->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    theirs->Translator(cvt);
    if (charset) {
        yours->contentCharSet = charset;
        theirs->contentCharSet = charset;
    }
}

void ClientMerge2::Write(const StrPtr *data, const StrPtr *, Error *e)
{
    theirs->Write(data->Text(), data->Length(), e);
    if (hasDigests)
        theirChecksum->Update(*data);
}

void ClientMerge2::Close(Error *e)
{
    if (theirModTime)
        theirs->modTime = theirModTime;
    theirs->Close(e);
    // The time is applied after Close, since writing to the file would change it again.
    if (!e->Test() && theirModTime)
        theirs->ChmodTime(e);
    if (!hasDigests)
        return;
    theirChecksum->Final(theirDigest);
    bool yoursIsBase = yourDigest == baseDigest;
    bool theirsIsBase = theirDigest == baseDigest;
    // With neither side changed all counts stay 0, and AutoResolve accepts theirs, which is the
    // same content.
    if (yoursIsBase && theirsIsBase)
        return;
    // With base A, yours A and theirs B only they changed, which leads to status 4. Yours B and
    // theirs A leads to 5, B on both sides to 4, and B against C is a conflict that AutoResolve
    // skips with 1.
    if (yoursIsBase)
        theirChunks = 1;
    else if (theirsIsBase)
        yourChunks = 1;
    else if (yourDigest == theirDigest)
        bothChunks = 1;
    else
        conflictChunks = 1;
}

MergeStatus ClientMerge2::AutoResolve(MergeForce force)
{
    if (hasDigests) {
        Tell(MsgClient::MergeMsg2, yourChunks, theirChunks, bothChunks, conflictChunks);
        if (conflictChunks)
            return 1;
        return yourChunks ? 5 : 4;
    }

    // A comparison that could not read both files proves nothing: taking theirs then would
    // replace a file nobody looked at.
    Error ce;
    // Without digests equality is the only thing that can be proved, so a missing file object
    // counts as a difference.
    int differ = yours && theirs ? yours->Compare(theirs, &ce) : 1;
    if (ce.Test()) {
        ui->Message(&ce);
        Error manual;
        manual.Set(MsgClient::ResolveManually);
        ui->Message(&manual);
        return 1;
    }
    if (differ) {
        Error msg;
        msg.Set(force == 2 ? MsgClient::NonTextFileMerge : MsgClient::ResolveManually);
        ui->Message(&msg);
        return 1;
    }
    Tell(MsgClient::MergeMsg2, 0, 0, 1, 0);
    return 4;
}

MergeStatus ClientMerge2::Resolve(Error *e)
{
    MergeStatus suggest = AutoResolve(2);
    // After a skip there is no default: an empty answer then matches no command, gets the bad flag
    // message and is asked again.
    const char *dflt = suggest == 4 ? "at" : suggest == 5 ? "ay" : "";
    bool canEdit = yours && theirs && TextLike(yours->type) && TextLike(theirs->type);

    for (;;) {
        Error prompt;
        prompt.Set(canEdit ? MsgClient::MergePrompt2Edit : MsgClient::MergePrompt2) << dflt;
        StrBuf question, answer;
        prompt.Fmt(question, EF_PLAIN);
        ui->Prompt(question, answer, 0, e);
        if (e->Test())
            return 0;
        if (!answer.Length())
            answer.Set(dflt);

        const char *a = answer.Text();
        // A failed command is shown and the loop goes on; only a failed prompt, which sets e,
        // quits with 0.
        Error ae;
        if (!std::strncmp(a, "at", 2))
            return 4;
        if (!std::strncmp(a, "ay", 2))
            return 5;
        if (!std::strcmp(a, "s"))
            return 1;
        if (!std::strcmp(a, "?") || !std::strcmp(a, "h"))
            ui->Help(twoWayHelp);
        else if (!std::strcmp(a, "d"))
            ui->Diff(theirs, yours, 1, nullptr, &ae);
        else if (!std::strncmp(a, "et", 2))
            ui->Edit(theirs, &ae);
        else if (!std::strncmp(a, "ey", 2))
            ui->Edit(yours, &ae);
        else
            ae.Set(MsgClient::BadFlag);
        if (ae.Test())
            ui->Message(&ae);
    }
}

// Only 4 changes anything, since accepting yours leaves the workspace file as it is. If the chmod
// or rename fails, both objects keep their roles and the temporary is still deleted on close.
void ClientMerge2::Select(MergeStatus stat, Error *e)
{
    if (stat != 4 || !theirs)
        return;
    theirs->Chmod(FPERM_READWRITE, e);
    if (e->Test())
        return;
    theirs->Rename(yours, e);
    if (e->Test())
        return;
    theirs->Set(*yours->Path());
    // The object now names the workspace file, so the mark must go or closing it would delete the
    // accepted file.
    theirs->ClearDeleteOnClose();
    delete yours;
    yours = theirs;
    theirs = nullptr;
}

void ClientMerge2::Chmod(const char *perms, Error *e)
{
    ChmodFile(yours, perms, e);
}
