// ClientMerge3 and ClientMerge32: each block goes to the base, theirs, the result and the
// running digests as its selector bits say; a change of selector opens a chunk and, for
// conflicts or with show-all, writes a marker line into the result.
#include "client/clientmerge3.h"

#include <cstring>
#include <memory>

#include "client/clientuser.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/md5.h"
#include "sys/filesys.h"

namespace {

// Turns a stream of selected blocks into three temporaries and a proposed decision. Open comes
// first, then Write for each block, then Close, which finishes the digests that DetectResolve
// compares. The chunk and marker counts gathered by Write drive AutoResolve; Resolve starts from
// its answer under force 2, and Redetect renews that answer after the user edits or merges the
// result. This code itself leaves the workspace file alone until Select moves the result or theirs
// over it.
const char *const threeWayHelp[] = {
    "Three-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "            am              Keep merged file.",
    "            ae              Keep merged and edited file.",
    "            a               Keep autoselected file.",
    "",
    "    Diff:",
    "            dt              See their changes alone.",
    "            dy              See your changes alone.",
    "            dm              See merged changes.",
    "            d               Diff your file against merged file.",
    "",
    "    Edit:",
    "            et              Edit their file (read only).",
    "            ey              Edit your file (read/write).",
    "            e               Edit merged file (read/write).",
    "",
    "    Misc:",
    "            m               Run '$ZVMERGE base theirs yours merged'.",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    "The autoselected 'accept' option is shown in []'s on the prompt.",
    "",
    nullptr,
};

// Selectors are sums of these: 10 is their change (2 + 8), 12 yours (4 + 8), 14 the same change in
// both, and 15 unchanged text. A conflict arrives as 17 for its base text (1 + 16), 26 for theirs
// and 28 for yours.
enum SelBits
{
    SEL_BASE = 1,
    SEL_THEIRS = 2,
    SEL_YOURS = 4,
    SEL_RESULT = 8,
    SEL_CONFLICT = 16,
};

// Moves from over to: on success from takes the path of to and replaces it.
void MoveOver(FileSys *&from, FileSys *&to, Error *e)
{
    from->Rename(to, e);
    if (e->Test())
        return;
    // Reached only after the rename. The object must take the new path and lose its delete mark
    // before it stands in for to, or closing it would delete the workspace file.
    from->Set(*to->Path());
    from->ClearDeleteOnClose();
    delete to;
    to = from;
    from = nullptr;
}

} // namespace

ClientMerge3::ClientMerge3(ClientUser *ui, FileSysType type, FileSysType resType,
                           FileSysType theirType, FileSysType baseType)
    : ClientMerge(ui), yours(ui->File(type)), base(ui->File(baseType)), theirs(ui->File(theirType)),
      result(ui->File(resType)), yourChecksum(new MD5), theirChecksum(new MD5),
      mergedChecksum(new MD5)
{
    // Yours is left out because it is the user's workspace file, not a temporary.
    for (FileSys *f : {base, theirs, result})
        if (f)
            f->SetDeleteOnClose();
}

ClientMerge3::~ClientMerge3()
{
    delete yours;
    delete base;
    delete theirs;
    delete result;
    delete yourChecksum;
    delete theirChecksum;
    delete mergedChecksum;
    // Only the two clones are owned; the converter handed to Open, which base uses directly, is
    // not deleted here.
    delete theirCvt;
    delete resultCvt;
}

// CheckForMarkers looks for these same lines, so the names must not change once a marker is
// written. If theirs is a and yours is b, the joint marker reads ==== BOTH a b.
void ClientMerge3::SetNames(const StrPtr *baseName, const StrPtr *theirName, const StrPtr *yourName)
{
    auto text = [](const StrPtr *s) { return s ? s->Text() : ""; };
    markerOriginal.Clear();
    markerOriginal << ">>>> ORIGINAL " << text(baseName);
    markerTheirs.Clear();
    markerTheirs << "==== THEIRS " << text(theirName);
    markerYours.Clear();
    markerYours << "==== YOURS " << text(yourName);
    markerBoth.Clear();
    markerBoth << "==== BOTH " << text(theirName) << " " << text(yourName);
    markerEnd.Set("<<<<");
}

void ClientMerge3::SetDiffFlags(const StrPtr *flags)
{
    diffFlags.Set(flags ? flags->Text() : "");
}

void ClientMerge3::SetTheirModTime(const StrPtr *modTime)
{
    theirModTime = modTime ? modTime->Atoi64() : 0;
}

void ClientMerge3::Open(const StrPtr *name, Error *e, CharSetCvt *cvt, int charset)
{
    if (!markerOriginal.Length())
        SetNames(nullptr, nullptr, nullptr);
    if (!yours || !base || !theirs || !result) {
        e->Set(MsgClient::BadFiletype) << "merge";
        return;
    }
    yours->Set(*name);
    if (charset)
        for (FileSys *f : {yours, base, theirs, result})
            f->contentCharSet = charset;
    base->MakeLocalTemp(name->Text());
    theirs->MakeLocalTemp(name->Text());
    result->MakeLocalTemp(name->Text());
    base->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    result->perms = FPERM_READWRITE;
    theirs->Open(FOM_WRITE, e);
    if (!e->Test())
        result->Open(FOM_WRITE, e);
    if (e->Test())
        return;
    if (cvt) {
        // The three files are written in turn, so each has its own converter and no conversion
        // state passes between them.
        base->Translator(cvt);
        theirCvt = cvt->Clone();
        resultCvt = cvt->Clone();
        theirs->Translator(theirCvt);
        result->Translator(resultCvt);
    }
    yourChunks = theirChunks = conflictChunks = bothChunks = 0;
    oldBits = markersInFile = needNl = 0;
}

const StrBuf &ClientMerge3::MarkerFor(int bits) const
{
    switch (bits) {
    case 10:
    case 26:
        return markerTheirs;
    case 12:
    case 28:
        return markerYours;
    case 14:
        return markerBoth;
    case 15:
        return markerEnd;
    default:
        return markerOriginal;
    }
}

void ClientMerge3::Mark(const StrBuf &marker, Error *e)
{
    // Text that ended without a newline would otherwise run into the marker, and CheckForMarkers,
    // which compares whole lines, would miss it.
    if (needNl)
        result->Write("\n", 1, e);
    result->Write(marker.Text(), marker.Length(), e);
    result->Write("\n", 1, e);
    ++markersInFile;
}

void ClientMerge3::Write(const StrPtr *data, const StrPtr *bits, Error *e)
{
    int sel = bits ? bits->Atoi() : 0;

    // The first block opens a chunk too unless it is unchanged text: a file that begins with a
    // change or a conflict must have it counted, or an automatic resolve would take theirs
    // over your edits.
    if (sel != oldBits && (oldBits || sel != 15)) {
        switch (sel) {
        case 10:
            ++theirChunks;
            break;
        case 12:
            ++yourChunks;
            break;
        case 14:
            ++bothChunks;
            break;
        case 17:
            ++conflictChunks;
            break;
        default:
            break;
        }
        // Selectors 15, 17, 26, 28, 15 write the original, theirs, yours and end markers and count
        // one conflict. A plain change such as 15, 10, 15 writes none unless showAll is set, and
        // 15 closes a block only after a conflict.
        if ((sel & SEL_CONFLICT) || showAll || (sel == 15 && (oldBits & SEL_CONFLICT)))
            Mark(MarkerFor(sel), e);
    }
    // Remembered even for an empty block, so the next block is compared with this selector.
    oldBits = sel;
    if (!data || !data->Length())
        return;

    const char *p = data->Text();
    int n = data->Length();
    if (sel & SEL_BASE)
        base->Write(p, n, e);
    if (sel & SEL_THEIRS) {
        theirs->Write(p, n, e);
        theirChecksum->Update(p, static_cast<unsigned long long>(n));
    }
    // Yours is only hashed, as its content is already in the workspace file.
    if (sel & SEL_YOURS)
        yourChecksum->Update(p, static_cast<unsigned long long>(n));
    if (sel & SEL_RESULT) {
        mergedChecksum->Update(p, static_cast<unsigned long long>(n));
        result->Write(p, n, e);
    } else if (showAll || sel == 17) {
        // The base text of a conflict lacks the result bit: it is written for the user to see but
        // kept out of the merged digest.
        result->Write(p, n, e);
    }
    needNl = p[n - 1] != '\n';
}

void ClientMerge3::Close(Error *e)
{
    Error ce;
    // Each file is closed whatever happened before; once e holds an error, later ones go to ce so
    // that the first is the one reported.
    base->Close(e->Test() ? &ce : e);
    if (theirModTime)
        theirs->modTime = theirModTime;
    theirs->Close(e->Test() ? &ce : e);
    if (!e->Test() && theirModTime)
        theirs->ChmodTime(e);
    result->Close(e->Test() ? &ce : e);
    theirChecksum->Final(theirDigest);
    yourChecksum->Final(yourDigest);
    mergedChecksum->Final(mergedDigest);
}

// The order of the tests matters. Conflicts come first; then, with no change of yours, theirs
// already holds everything, including changes both made, and the reverse gives 5. With 2 chunks of
// yours, 1 of theirs and no markers, force 0 or 2 gives the merge (2) and force 1 skips (1).
MergeStatus ClientMerge3::AutoResolve(MergeForce force)
{
    Tell(MsgClient::MergeMsg3, yourChunks, theirChunks, bothChunks, conflictChunks);
    if (showAll && force == 2)
        return 3;
    if (conflictChunks)
        return force == 2 ? 3 : 1;
    if (!yourChunks)
        return 4;
    if (!theirChunks)
        return 5;
    // Markers can be present without a conflict when showAll is set, and such a result needs
    // editing first.
    if (markersInFile)
        return force == 2 ? 3 : 1;
    switch (force) {
    case 0:
    case 2:
        return 2;
    default:
        return 1;
    }
}

MergeStatus ClientMerge32::AutoResolve(MergeForce force)
{
    Tell(MsgClient::MergeMsg32, GetTheirChunks());
    if (IsShowAll() && force == 2)
        return 3;
    // Only their chunks count here: with none of them theirs is taken under any force, and with
    // some only force 2 takes it.
    if (force == 2 || !GetTheirChunks())
        return 4;
    return 1;
}

// Write hashes data before the file's converter changes it, so the result is read back through the
// reverse converter to make the digests comparable. The order settles ties: a result equal to both
// theirs and the merge is 4. A result that cannot be read counts as edited, 3.
MergeStatus ClientMerge3::DetectResolve() const
{
    std::unique_ptr<CharSetCvt> reverse(resultCvt ? resultCvt->ReverseCvt() : nullptr);
    if (reverse)
        result->Translator(reverse.get());
    Error e;
    StrBuf digest;
    result->Digest(&digest, &e);
    // Put back before the reverse converter is destroyed on return, or result would be left
    // pointing to it.
    result->Translator(resultCvt);
    if (e.Test())
        return 3;
    if (digest == theirDigest)
        return 4;
    if (digest == yourDigest)
        return 5;
    if (digest == mergedDigest)
        return 2;
    return 3;
}

int ClientMerge3::CheckForMarkers(FileSys *f, Error *e) const
{
    f->Open(FOM_READ, e);
    if (e->Test())
        return 0;
    int found = 0;
    StrBuf line;
    while (!found && f->ReadLine(&line, e) != 0 && !e->Test()) {
        char c = line.Length() ? line.Text()[0] : 0;
        // A quick test before the five comparisons, as each marker starts with one of these
        // characters.
        if (c != '<' && c != '=' && c != '>' && c != 0)
            continue;
        for (const StrBuf *m :
             {&markerOriginal, &markerTheirs, &markerYours, &markerBoth, &markerEnd})
            if (line == *m)
                found = 1;
    }
    Error ce;
    f->Close(&ce);
    return found;
}

int ClientMerge3::IsAcceptable() const
{
    if (!markersInFile)
        return 1;
    Error e;
    return !CheckForMarkers(result, &e);
}

const StrPtr *ClientMerge3::GetMergeDigest() const
{
    // With markers or conflicts the result file differs from the data hashed as merged, so there
    // is no digest to vouch for it.
    return markersInFile || conflictChunks ? nullptr : &mergedDigest;
}

MergeStatus ClientMerge3::Redetect(MergeStatus suggest)
{
    (void)suggest;
    MergeStatus stat = DetectResolve();
    if (markersInFile && stat == 3) {
        Error e;
        // From here on this is a flag rather than a count. Only an edited result is searched; a
        // result whose digest matched one of the known contents needs no search.
        markersInFile = CheckForMarkers(result, &e) ? 1 : 0;
    } else {
        markersInFile = 0;
    }
    // A result edited back to yours is suggested as 3, so accepting it still goes through the
    // result file.
    return stat == 5 ? 3 : stat;
}

MergeStatus ClientMerge3::Resolve(Error *e)
{
    MergeStatus suggest = AutoResolve(2);
    for (;;) {
        const char *dflt;
        switch (suggest) {
        case 2:
            dflt = "am";
            break;
        case 3:
            // While markers remain, pressing return opens the editor instead of accepting the file
            // with them.
            dflt = markersInFile ? "e" : "ae";
            break;
        case 4:
            dflt = "at";
            break;
        case 5:
            dflt = "ay";
            break;
        default:
            dflt = "s";
            break;
        }
        Error prompt;
        prompt.Set(MsgClient::MergePrompt) << dflt;
        StrBuf question, answer;
        prompt.Fmt(question, EF_PLAIN);
        ui->Prompt(question, answer, 0, e);
        if (e->Test())
            return 0;
        if (!answer.Length())
            answer.Set(dflt);

        // Two-letter commands are matched on their first two characters; one letter alone.
        char a0 = answer.Text()[0];
        char a1 = answer.Length() > 1 ? answer.Text()[1] : 0;
        bool alone = answer.Length() == 1;
        Error ae;
        // The prompt's failure lands in ae and counts as no, so the command is dropped, the error
        // shown and the question asked again.
        auto verify = [&](const ErrorId &id) {
            Error q;
            q.Set(id);
            return Verify(&q, &ae);
        };
        // A lone a takes the suggestion, except that an edited result falls through to the next
        // branch, where leftover markers must be confirmed.
        if (a0 == 'a' && alone && suggest != 3)
            return suggest;
        if (a0 == 'a' && (alone || a1 == 'e')) {
            if (!markersInFile || verify(MsgClient::ConfirmMarkers))
                return 3;
        } else if (a0 == 'a' && a1 == 'm') {
            if (suggest != 3 || verify(MsgClient::ConfirmEdit))
                return 2;
        } else if (a0 == 'a' && a1 == 't') {
            // Taking theirs discards your changes, so it is confirmed only if there are any, alone
            // or in a conflict.
            if (!(yourChunks + conflictChunks) || verify(MsgClient::Confirm))
                return 4;
        } else if (a0 == 'a' && a1 == 'y') {
            return 5;
        } else if (a0 == 's' && alone) {
            return 1;
        } else if (a0 == 'd' && alone) {
            ui->Diff(yours, result, 1, diffFlags.Text(), &ae);
        } else if (a0 == 'd' && a1 == 'm') {
            ui->Diff(base, result, 1, diffFlags.Text(), &ae);
        } else if (a0 == 'd' && a1 == 't') {
            ui->Diff(base, theirs, 1, diffFlags.Text(), &ae);
        } else if (a0 == 'd' && a1 == 'y') {
            ui->Diff(base, yours, 1, diffFlags.Text(), &ae);
        } else if (a0 == 'e' && alone) {
            ui->Edit(result, &ae);
            if (!ae.Test())
                suggest = Redetect(suggest);
        } else if (a0 == 'e' && a1 == 't') {
            ui->Edit(theirs, &ae);
        } else if (a0 == 'e' && a1 == 'y') {
            ui->Edit(yours, &ae);
        } else if (a0 == 'm' && alone) {
            ui->Merge(base, theirs, yours, result, &ae);
            if (!ae.Test())
                suggest = Redetect(suggest);
        } else if ((a0 == 'h' || a0 == '?') && alone) {
            ui->Help(threeWayHelp);
        } else {
            ae.Set(MsgClient::BadFlag);
        }
        if (ae.Test())
            ui->Message(&ae);
    }
}

void ClientMerge3::Select(MergeStatus stat, Error *e)
{
    if ((stat == 2 || stat == 3) && result) {
        MoveOver(result, yours, e);
    } else if (stat == 4 && theirs) {
        // Their temporary needs its permission set before it replaces the workspace file; the
        // result was made read-write in Open.
        theirs->Chmod(FPERM_READWRITE, e);
        if (!e->Test())
            MoveOver(theirs, yours, e);
    }
}

void ClientMerge3::Chmod(const char *perms, Error *e)
{
    ChmodFile(yours, perms, e);
}
