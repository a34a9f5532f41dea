// clientReconcileEdit, clientReconcileAdd and clientReconcileFlush: the server asks which of the
// files it knows changed, then which files of a folder it does not know, in batches. Every path
// passes the client's path checks, so the scan never lists or measures files outside the
// workspace or the protected ones. Leans on ReconcileHandle, ClientSvc, MapApi and Ignore.
#include "client/clientreconcile.h"

#include <memory>
#include <typeinfo>
#include <vector>

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientfileops.h"
#include "client/clientfiletype.h"
#include "client/clientprogressreport.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "client/reconcilehandle.h"
#include "i18n/charsetcvt.h"
#include "i18n/transdict.h"
#include "map/mapapi.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strref.h"
#include "sys/enviro.h"
#include "sys/fileiobinary.h"
#include "sys/filesys.h"
#include "sys/listahead.h"
#include "sys/pathsys.h"

namespace {

void Report(Client *client, Error *e)
{
    // A fatal error is not shown here; it stays in e for the caller.
    if (e->Test() && !e->IsFatal())
        client->OutputError(e);
}

constexpr int ListThreads = 2; // listing a folder costs about what the walk does with it

StrBuf Decimal(long long v)
{
    StrBuf s;
    s << v;
    return s;
}

// The edit checks come in the server's order, mostly the scan's own: sorted only when they are
// not. Names equal in the scan's order compare alike with every other, so their order among
// themselves never shows.
void SortKnown(StrArray &known)
{
    for (int i = 1; i < known.Count(); ++i) {
        // One pair out of order is enough to sort the whole list. The walk and the final filter in
        // clientReconcileAdd step through it forward only, so a misplaced name could be passed
        // over and its file reported as new.
        if (ReconcileCompare(known.Get(i - 1)->Text(), known.Get(i)->Text()) > 0) {
            known.Sort(StrPtr::caseUse == 0);
            return;
        }
    }
}

// What one "client-ReconcileAdd" walks with, and what it collects.
struct AddScan
{
    Client *client = nullptr;
    MapApi view;
    bool traverse = false;
    bool skipIgnore = false;
    bool skipCurrent = false;
    bool sendDigest = false;
    bool sendType = false;
    StrArray *known = nullptr;
    // The first known file the walk has not passed yet. It is kept across the recursion, so a
    // subfolder goes on where its parent stopped and the list is run through once.
    int knownPos = 0;
    const char *config = nullptr;
    ClientProgressReport *progress = nullptr;
    CharSetCvt *namesToUtf8 = nullptr; // null without file-name translation

    // Entry n of the arrays in use describes the file at files entry n, so Record must add to each
    // requested array even when a read fails. The summary walk fills files alone.
    StrArray files, sizes, times, digests, types;

    // Folders are listed ahead on worker threads when the scan's file objects are the library's
    // own (a caller's own class may list in its own way).
    bool listAhead = false;
    std::unique_ptr<ListAhead> lister;
    const int caseFlag = StrPtr::caseUse == 0;

    void Advance()
    {
        if (progress)
            progress->Increment(1);
    }

    std::unique_ptr<FileSys> ScanFile()
    {
        ClientUser *ui = client->GetUi();
        // The user object may be absent or hand out nothing; the library's own binary file object
        // then serves.
        std::unique_ptr<FileSys> f(ui ? ui->File(FTYPE_BINARY) : nullptr);
        if (!f)
            f.reset(FileSys::Create(FTYPE_BINARY));
        f->statCache = 1;
        f->contentCharSet = client->ContentCharset();
        return f;
    }

    std::unique_ptr<PathSys> Joiner(FileSys *f)
    {
        std::unique_ptr<PathSys> p(PathSys::Create());
        p->SetCharSet(f->pathCharSet);
        return p;
    }

    // The name the server is told: the local path in UTF-8 when file names are translated.
    void ReportingName(const StrPtr &local, StrBuf &out)
    {
        if (namesToUtf8) {
            // The converter is shared between names, so an error left by an earlier one would make
            // this name look untranslatable. A name that does fail is reported in its local form.
            namesToUtf8->ResetErr();
            int len = 0;
            const char *s = namesToUtf8->FastCvt(local.Text(), local.Length(), &len);
            if (s && !namesToUtf8->LastErr()) {
                out.Set(s, len);
                return;
            }
        }
        out.Set(local);
    }

    bool InView(const StrPtr &name)
    {
        StrBuf out;
        return view.Translate(name, out);
    }

    // A folder is in view when "name/" is.
    bool InView(const StrPtr &name, bool dir)
    {
        if (!dir)
            return InView(name);
        StrBuf asDir(name);
        asDir.Append("/");
        return InView(asDir);
    }

    bool Ignored(const StrPtr &local, bool dir)
    {
        if (skipIgnore)
            return false;
        Ignore *ignore = client->GetIgnore();
        const StrPtr &setting = client->GetIgnoreFile();
        return dir ? ignore->RejectDir(local, setting, config)
                   : ignore->Reject(local, setting, config);
    }

    // The protected files (tickets, trust, settings) are never listed.
    bool Allowed(FileSys *f)
    {
        // The reason for a refusal is dropped with this Error, so a refused file is left out of
        // the list without a message.
        Error e;
        return ClientSvc::CheckFilePath(client, f, &e);
    }

    // What the walk knows of a folder's ignore rules before it enters it.
    enum Kept
    {
        // The start folder has this state, and so do folders whose parent's listing did not say
        // which names are folders; Traverse then asks the ignore rules itself.
        NotChecked,
        KeptDir,
        IgnoredDir
    };
    std::unique_ptr<StrArray> Names(FileSys *f, const StrPtr &path, std::vector<char> &dirs,
                                    Error *e);
    void QueueFolders(const StrPtr &path, const StrArray &names, const std::vector<char> &dirs,
                      PathSys &p, std::vector<char> &kept);
    void Record(FileSys *scan, const StrPtr &name);
    void Traverse(const StrPtr &path, int kept = NotChecked);
    int TraverseShort(const StrPtr &top, const StrPtr &path, bool topLevel, bool newDir,
                      StrArray &topDirs, int &topPos, StrArray &depot, int &depotPos);
    int SendDir(PathSys &name, const StrPtr &top, StrArray &topDirs, int &topPos);
};

// One found file: its name and time, and its size, digest and type as asked.
void AddScan::Record(FileSys *scan, const StrPtr &name)
{
    files.Put()->Set(name);
    times.Put()->Set(Decimal(scan->StatModTime()));
    // Without a digest or type to find, the stat's own figures are enough and the file is not
    // opened by its detected type.
    if (!sendDigest && !sendType) {
        sizes.Put()->Set(Decimal(scan->GetSize()));
        return;
    }
    auto detected = static_cast<FileSysType>(scan->CheckType(-1));
    ClientUser *ui = client->GetUi();
    std::unique_ptr<FileSys> typed(ui ? ui->File(detected) : FileSys::Create(detected));
    FileSys *f = typed ? typed.get() : scan;
    if (typed) {
        typed->contentCharSet = client->ContentCharset();
        // The local path: the reporting name is in UTF-8, which the file system may not use.
        typed->Set(*scan->Path());
        typed->guard = scan->guard;
    }
    CharSetCvt *cvt = ClientSvc::XCharset(client, 1);
    f->Translator(cvt);

    Error e;
    StrBuf md5;
    long long size;
    // The order of the tests matters: a special file is caught before the digest is asked for, so
    // its digest stays empty. Otherwise the size on disk serves where it matches the depot's, and
    // where it does not, Digest reads the file just for the length it returns.
    if ((detected & FTYPE_MASK) == FTYPE_SPECIAL)
        size = scan->GetSize(); // a pipe or device is never read: it could block the scan
    else if (sendDigest)
        size = f->Digest(&md5, &e);
    else if (ClientSvc::SizeMatchesDepot(detected, cvt))
        size = f->GetSize();
    else
        size = f->Digest(nullptr, &e);

    // The name and time are already stored, so empty entries are added to keep the arrays in step.
    // The file is still reported, without a size or digest.
    if (e.Test()) {
        if (sendDigest)
            digests.Put();
        if (sendType)
            types.Put();
        sizes.Put();
        return;
    }
    if (sendDigest)
        digests.Put()->Set(md5);
    if (sendType) {
        Error le;
        const char *type = clientCheckFileType(f, detected, client->GetFileTypeLevel(), 1, -1,
                                               nullptr, nullptr, nullptr, &le);
        types.Put()->Set(type ? type : "");
        if (!type)
            client->CountError();
    }
    sizes.Put()->Set(Decimal(size));
}

// The sorted names of the folder f has just stat'ed, and which of them the listing says are
// folders (none, when it does not say): the listing made ahead, or one made here. The listing
// must be of the folder the stat found; null when the folder cannot be listed.
std::unique_ptr<StrArray> AddScan::Names(FileSys *f, const StrPtr &path, std::vector<char> &dirs,
                                         Error *e)
{
    const FileStatus &st = f->lastStatus;
    if (listAhead && st.lstatTaken) {
        FolderListing l;
        // The listing made ahead is tried first, then one made on the spot. Either counts only if
        // its device and inode numbers equal the stat's, because the path may have come to name
        // another folder in between. If both fail, the file object's own scan below is used.
        if ((lister && lister->Take(path, st.dev, st.ino, l)) ||
            (ListAhead::List(path.Text(), caseFlag, l) && l.dev == st.dev && l.ino == st.ino)) {
            dirs = std::move(l.dirs);
            return std::move(l.names);
        }
    }
    // Empty flags mean that the listing does not tell folders from files: QueueFolders then queues
    // nothing, and Traverse finds the folders by stat.
    dirs.clear();
    std::unique_ptr<StrArray> names(f->ScanDir(e));
    if (!names || e->Test())
        return nullptr;
    names->Sort(caseFlag);
    return names;
}

// Queues the listing of the folders among names that the walk will enter unless the tree
// changes: those the ignore rules keep (kept says which were checked, for the walk).
void AddScan::QueueFolders(const StrPtr &path, const StrArray &names, const std::vector<char> &dirs,
                           PathSys &p, std::vector<char> &kept)
{
    kept.assign(dirs.size(), NotChecked);
    if (!traverse)
        return;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (!dirs[i])
            continue;
        p.SetLocal(path, *names.Get(static_cast<int>(i)));
        // The answer is handed to Traverse through kept, so the rules are asked once per folder
        // although both functions need it.
        kept[i] = Ignored(p, true) ? IgnoredDir : KeptDir;
        if (kept[i] == IgnoredDir)
            continue;
        // The worker threads start with the first folder worth queueing, so a scan that finds no
        // subfolder runs without them.
        if (!lister)
            lister = std::make_unique<ListAhead>(ListThreads, caseFlag);
        lister->Queue(p);
    }
}

// The normal walk: every file below path that the view maps and the rules keep.
void AddScan::Traverse(const StrPtr &path, int kept)
{
    Advance();
    std::unique_ptr<FileSys> f = ScanFile();
    f->Set(path);
    int st = f->Stat();
    StrBuf name;

    // A link to a folder is not entered, which keeps the walk from looping through links; it is
    // handled like a file.
    if ((st & FSF_DIRECTORY) && !(st & FSF_SYMLINK)) {
        if (kept == IgnoredDir || (kept == NotChecked && Ignored(path, true)))
            return;
        Error e;
        std::vector<char> dirs, keptDirs;
        std::unique_ptr<StrArray> names = Names(f.get(), path, dirs, &e);
        if (!names) {
            f.reset();
            client->OutputError(&e);
            return;
        }
        std::unique_ptr<PathSys> p = Joiner(f.get());
        QueueFolders(path, *names, dirs, *p, keptDirs);
        for (int i = 0; i < names->Count(); ++i) {
            p->SetLocal(path, *names->Get(i));

            bool knownFile = false;
            // Two sorted lists are merged: earlier known names are passed, an equal one marks the
            // entry as known, and a later one waits. With a and c known, the entry b passes a,
            // stops at c and is new; the entry c then matches.
            while (knownPos < known->Count()) {
                int c = ReconcileCompare(p->Text(), known->Get(knownPos)->Text());
                if (c < 0)
                    break;
                ++knownPos;
                if (c == 0) {
                    knownFile = true;
                    break;
                }
            }
            // Decided by name alone, so a known file costs no stat.
            if (knownFile)
                continue;

            // The object now moves from the folder to its entries; whatever is needed from the
            // folder's own stat must be taken before this loop.
            f->Set(*p);
            int est = f->Stat();
            if ((est & FSF_DIRECTORY) && !(est & FSF_SYMLINK)) {
                if (traverse)
                    Traverse(*p,
                             keptDirs.empty() ? int{NotChecked} : keptDirs[static_cast<size_t>(i)]);
                continue;
            }
            // Drops a name that vanished after the listing but lets a link with a missing target
            // through.
            if (!(est & (FSF_EXISTS | FSF_SYMLINK)))
                continue;
            // The view is matched against the name the server will be told, while the ignore rules
            // and the path check work on the local one.
            ReportingName(*p, name);
            if (!InView(name, est & FSF_DIRECTORY))
                continue;
            if (Ignored(*p, false) || !Allowed(f.get()))
                continue;
            Record(f.get(), name);
        }
        return;
    }
    // Reached when path is itself a file or link: the start path may be one, and a folder may have
    // been replaced since its parent's loop looked at it.
    if (!(st & (FSF_EXISTS | FSF_SYMLINK)))
        return;
    if (Ignored(path, false) || !Allowed(f.get()))
        return;
    ReportingName(path, name);
    Record(f.get(), name);
}

int AddScan::SendDir(PathSys &name, const StrPtr &top, StrArray &topDirs, int &topPos)
{
    // Turns name into the wildcard entry that covers it and returns 1. With skipCurrent that is
    // the start folder's own entry; otherwise it is the top-level folder holding the file, so
    // /ws/a/b/f below /ws becomes "/ws/a/...". On 0 name has been moved to its parent, so a caller
    // that wants the file itself needs its own copy.
    static const StrRef wild("...", 3);
    if (skipCurrent) {
        name.SetLocal(top, wild);
        return 1;
    }
    name.ToParent();
    if (!ReconcileCompare(name.Text(), top.Text()))
        return 0;
    // The position moves past the folder it matches, so one top-level folder yields one entry.
    // TraverseShort ends its search in such a folder at the first find, so a second is not asked
    // for.
    while (topPos < topDirs.Count()) {
        const StrBuf *dir = topDirs.Get(topPos++);
        if (name.IsUnderRoot(*dir)) {
            StrBuf d(*dir);
            name.SetLocal(d, wild);
            return 1;
        }
    }
    return 0;
}

// The summary walk: whole folders the depot lacks, and folders holding new files, as one
// "folder/..." entry each.
int AddScan::TraverseShort(const StrPtr &top, const StrPtr &path, bool topLevel, bool newDir,
                           StrArray &topDirs, int &topPos, StrArray &depot, int &depotPos)
{
    // Below the top level, 1 means that an entry was added, and it ends the search in this folder
    // and in those above it up to the top. There the loop goes on to the next entry, unless
    // skipCurrent is set and one entry covers everything. newDir says that the depot lacks the
    // top-level folder this one lies in.
    Advance();
    std::unique_ptr<FileSys> f = ScanFile();
    f->Set(path);
    int st = f->Stat();
    StrBuf name;

    if (!(st & FSF_DIRECTORY) || (st & FSF_SYMLINK)) {
        if (!(st & (FSF_EXISTS | FSF_SYMLINK)) || Ignored(path, false) || !Allowed(f.get()))
            return 0;
        ReportingName(path, name);
        files.Put()->Set(name);
        return 1;
    }

    Error e;
    std::unique_ptr<StrArray> names(f->ScanDir(&e));
    if (!names || e.Test()) {
        f.reset();
        client->OutputError(&e);
        return 0;
    }
    std::unique_ptr<PathSys> p = Joiner(f.get());
    StrArray entries;
    for (int i = 0; i < names->Count(); ++i) {
        p->SetLocal(path, *names->Get(i));
        f->Set(*p);
        int est = f->Stat();
        // The suffix carries the entry's kind through the sort and places folders where their
        // contents belong. In plain character order "lib.c" comes before "lib/", just as it comes
        // before "lib/x", whereas a bare "lib" would come first.
        const char *suffix = (est & FSF_DIRECTORY)                ? (est & FSF_SYMLINK) ? "//" : "/"
                             : (est & (FSF_EXISTS | FSF_SYMLINK)) ? ""
                                                                  : nullptr;
        if (!suffix)
            continue;
        StrBuf *entry = entries.Put();
        entry->Set(*names->Get(i));
        entry->Append(suffix);
    }
    entries.Sort(StrPtr::caseUse == 0);

    StrArray depotDirs;
    // The server's folder names matter at the top level alone; deeper folders inherit the answer
    // through newDir. The added slash lets these names sort like the folder entries, which the
    // forward-only depotDirPos relies on.
    if (topLevel) {
        for (int i = 0; StrPtr *d = client->GetVar("depotDirs", i); ++i) {
            StrBuf *dir = depotDirs.Put();
            dir->Set(*d);
            dir->Append("/");
        }
        depotDirs.Sort(StrPtr::caseUse == 0);
    }
    int depotDirPos = 0;

    int result = 0;
    for (int i = 0; i < entries.Count(); ++i) {
        StrBuf entry(*entries.Get(i));
        int kind = 0; // 0 file, 1 folder, 2 link to a folder
        // The double slash is tested first, because it would also pass the test for a single one.
        if (entry.EndsWith("//", 2)) {
            kind = 2;
            entry.SetLength(entry.Length() - 2);
        } else if (entry.EndsWith("/", 1)) {
            kind = 1;
            entry.SetLength(entry.Length() - 1);
        }
        entry.NulTerminate();
        p->SetLocal(path, entry);
        f->Set(*p);
        ReportingName(*p, name);

        if (kind == 1) {
            if (!traverse)
                continue;
            bool fresh = newDir;
            if (topLevel) {
                // Recorded before the descent, since SendDir looks for this folder while the walk
                // is inside it.
                topDirs.Put()->Set(name);
                StrBuf asDir(name);
                asDir.Append("/");
                bool inDepot = false;
                std::unique_ptr<PathSys> joined = Joiner(f.get());
                while (depotDirPos < depotDirs.Count()) {
                    joined->SetLocal(top, *depotDirs.Get(depotDirPos));
                    int c = ReconcileCompare(asDir.Text(), joined->Text());
                    if (c < 0)
                        break;
                    ++depotDirPos;
                    if (c == 0) {
                        inDepot = true;
                        break;
                    }
                }
                // A top-level folder absent from the server's list is new, and the recursion
                // passes that on to everything below it.
                fresh = !inDepot;
            }
            StrBuf child(*p);
            int r = TraverseShort(top, child, false, fresh, topDirs, topPos, depot, depotPos);
            if (r == 1 && (!topLevel || skipCurrent)) {
                result = topLevel ? result : 1;
                break;
            }
            continue;
        }

        if (!InView(name, kind == 2))
            continue;
        if (Ignored(*p, false) || !Allowed(f.get()))
            continue;

        // In a new folder the first file that passes the checks settles the matter without a look
        // at the depot list: without skipCurrent, /ws/new/sub/f gives "/ws/new/..." and the search
        // ends.
        if (newDir) {
            std::unique_ptr<PathSys> n = Joiner(f.get());
            n->Set(name);
            SendDir(*n, top, topDirs, topPos);
            files.Put()->Set(*n);
            result = 1;
            break;
        }

        bool inDepot = false;
        while (depotPos < depot.Count()) {
            // The depot name stands on the left here, so the signs are the reverse of those in
            // Traverse: above zero means that the depot has moved past this file.
            int c = ReconcileCompare(depot.Get(depotPos)->Text(), name.Text());
            if (c > 0)
                break;
            ++depotPos;
            if (c == 0) {
                inDepot = true;
                break;
            }
        }
        if (inDepot) {
            if (result == 1 && (!topLevel || skipCurrent))
                break;
            continue;
        }
        std::unique_ptr<PathSys> n = Joiner(f.get());
        if (topLevel && skipCurrent) {
            n->Set(name);
            n->ToParent();
            StrBuf parent(*n);
            n->SetLocal(parent, StrRef("...", 3));
            files.Put()->Set(*n);
        } else {
            n->Set(name);
            // A file deeper down is covered by its top-level folder's entry. One lying directly in
            // the start folder is listed by its own name, taken from name because SendDir has
            // changed n.
            if (SendDir(*n, top, topDirs, topPos))
                files.Put()->Set(*n);
            else
                files.Put()->Set(name);
        }
        result = 1;
        if (!topLevel || skipCurrent)
            break;
    }
    return result;
}

} // namespace

void clientReconcileEdit(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *confirmVar = client->GetVar("confirm", e);
    StrPtr *typeVar = client->GetVar("type");
    StrPtr *digest = client->GetVar("digest");
    StrPtr *digestType = client->GetVar("digestType");
    StrPtr *fileSize = client->GetVar("fileSize");
    StrPtr *timeVar = client->GetVar("time");
    StrPtr *count = client->GetVar("count");
    if (e->Test()) {
        client->OutputError(e); // the missing confirm: told to the user, and the command goes on
        return;
    }
    StrBuf confirm(*confirmVar);
    StrBuf type(typeVar ? typeVar->Text() : "text");
    long long serverSize = fileSize ? fileSize->Atoi64() : 0;

    // The handle outlives this message: the known files and the count of missing ones gather over
    // the edit checks and are used by clientReconcileAdd, until clientReconcileFlush deletes it.
    ReconcileHandle *h = ReconcileHandle::GetOrCreate(client, true, e);
    if (!h) {
        Report(client, e);
        return;
    }
    // One stat (the one taken ahead, when there is one) serves the path rule and the type, size
    // and time checks below.
    int st = 0;
    std::unique_ptr<FileSys> f(
        ClientSvc::FileFromPath(client, "path", "type", e, [&](FileSys *file) {
            file->statCache = 1;
            return h->EditStat(client, file, st);
        }));
    if (!f || e->Test()) {
        Report(client, e);
        return;
    }
    h->BeginStage(client, StrRef("Reconcile Edit", 14), 3);
    if (count)
        h->progress->Total(static_cast<long>(count->Atoi64()));

    // When this returns true, no reply is sent from here. The file is still entered as known, so
    // that a later add does not take it for a new one.
    if (AltSyncCheckFile(client, &confirm, "exists", &type, e)) {
        h->knownFiles->Put()->Set(*f->Path());
        return;
    }
    if (e->Test()) {
        Report(client, e);
        return;
    }

    // The answer for a file that is there but not shown to be unchanged; it also stands when the
    // digest cannot be computed.
    const char *status = "exists";
    bool onDisk = st & FSF_EXISTS;
    bool link = st & FSF_SYMLINK;
    bool linkType = (f->type & 0x0F) == FTYPE_SYMLINK;
    if (!onDisk && !link) {
        // The count has a later effect: clientReconcileAdd then sends file sizes even if the
        // server did not ask for them, provided it asked for no digests.
        ++h->missing;
        status = "missing";
    } else if (link != linkType) {
        // A link stands where the server has a file, or the reverse. The contents are not compared
        // and the status stays "exists".
        h->knownFiles->Put()->Set(*f->Path());
    } else if (digest) {
        h->knownFiles->Put()->Set(*f->Path());
        Error ce;
        if (digestType) {
            // A digest type that gives 0 is not computed, which leaves the status at "exists".
            int kind = clientFileDigestType(digestType);
            StrBuf local;
            if (kind)
                f->ComputeDigest(static_cast<FileDigestType>(kind), &local, &ce);
            if (kind && !ce.Test() && local == *digest)
                status = "same";
        } else if (!serverSize || serverSize == f->GetSize()) {
            // Reached when the sizes agree or the server gave none or zero. With 120 bytes at the
            // server and 121 on disk, the file counts as changed without being read.
            f->Translator(ClientSvc::XCharset(client, 1));
            long long modTime = f->StatModTime();
            // An equal time is accepted as proof and saves reading the file. Otherwise the digest
            // decides, and on a match the file's own time goes back with the answer.
            if (timeVar && timeVar->Atoi64() == modTime) {
                status = "same";
            } else {
                StrBuf md5;
                f->Digest(&md5, &ce);
                if (!ce.Test() && md5 == *digest) {
                    client->SetVar("time", Decimal(modTime));
                    status = "same";
                }
            }
        }
        ClientSvc::ReportRefusedRead(client, &ce);
    }

    f.reset();
    h->Step();
    client->SetVar("type", type);
    client->SetVar("status", status);
    client->Confirm(&confirm);
    Report(client, e);
}

void clientReconcileAdd(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *dirVar = client->GetFileNameView()->GetVar("dir", e);
    StrPtr *confirmVar = client->GetVar("confirm", e);
    if (e->Test())
        return;
    StrBuf dir(*dirVar), confirm(*confirmVar);

    auto scan = std::make_unique<AddScan>();
    AddScan &s = *scan;
    s.client = client;
    // The presence of a variable turns its switch on, whatever its value: "0" does so too.
    s.traverse = client->GetVar("traverse");
    bool summary = client->GetVar("summary");
    s.skipIgnore = client->GetVar("skipIgnore");
    s.skipCurrent = client->GetVar("skipCurrent");
    bool sendFileSize = client->GetVar("sendFileSize");
    s.sendDigest = client->GetVar("sendDigest");
    s.sendType = client->GetVar("sendType");
    bool sendTime = client->GetVar("sendTime");

    // The first character may give the kind of mapping and is then cut off: "-//ws/tmp/..."
    // excludes "//ws/tmp/...". A line with "&" is entered as a plain mapping. The loop ends at the
    // first index without a line.
    for (int i = 0; StrPtr *line = client->GetVar("mapTable", i); ++i) {
        MapType type = MapTypeMap;
        int skip = 0;
        if (line->Length()) {
            switch (line->Text()[0]) {
            case '-':
                type = MapTypeUnmap;
                skip = 1;
                break;
            case '+':
                type = MapTypeOverlay;
                skip = 1;
                break;
            case '&':
                skip = 1;
                break;
            default:
                break;
            }
        }
        s.view.Insert(StrRef(line->Text() + skip, line->Length() - skip), type);
    }
    // The view's case mode is the server's; the process-wide mode stays as it is.
    s.view.SetCaseSensitivity(client->GetServerNocase() ? MapCaseFolded : MapCaseExact);

    ReconcileHandle *h = ReconcileHandle::GetOrCreate(client, true, e);
    if (!h)
        return;
    SortKnown(*h->knownFiles);
    h->BeginStage(client, StrRef("Reconcile Add", 13), 6);
    // Borrowed from the handle, which stays alive after this request; the scan must not delete
    // them.
    s.known = h->knownFiles.get();
    s.progress = h->progress.get();
    // A view other than the client itself is a TransDict, which is what makes the cast valid.
    if (client->GetFileNameView() != client)
        s.namesToUtf8 = static_cast<TransDict *>(client->GetFileNameView())->ReverseCvt();
    s.config = client->GetEnviro() ? client->GetEnviro()->Get("ZVCONFIG") : nullptr;
    {
        std::unique_ptr<FileSys> probe = s.ScanFile();
        const FileSys &made = *probe;
        // The exact type is compared, so a class derived from FileIOBinary, which may list
        // differently, also turns listing ahead off.
        s.listAhead = typeid(made) == typeid(FileIOBinary);
    }

    // The folder itself must be one the client may show the server.
    bool allowed;
    {
        std::unique_ptr<FileSys> d = s.ScanFile();
        d->Set(dir);
        Error pe;
        // A refused folder is reported to the user and not walked; the code below then runs on
        // empty results, so the server still gets its confirm.
        allowed = ClientSvc::CheckFilePath(client, d.get(), &pe);
        if (!allowed)
            client->OutputError(&pe);
    }

    if (summary) {
        // The files named in this request and those known from the edit checks together count as
        // present in the depot. They are sorted because TraverseShort passes through them once,
        // with depotPos.
        StrArray depot;
        for (int i = 0; StrPtr *file = client->GetVar("depotFiles", i); ++i)
            depot.Put()->Set(*file);
        for (int i = 0; i < h->knownFiles->Count(); ++i)
            depot.Put()->Set(*h->knownFiles->Get(i));
        depot.Sort(StrPtr::caseUse == 0);
        StrArray topDirs;
        int topPos = 0, depotPos = 0;
        if (allowed)
            s.TraverseShort(dir, dir, true, false, topDirs, topPos, depot, depotPos);
        int j = 0;
        for (int i = 0; i < s.files.Count(); ++i) {
            client->SetVar("file", j++, *s.files.Get(i));
            // Entries go out 1000 at a time with the index starting again at 0. Of 2500, two
            // batches are sent here and the closing confirm takes the last 500.
            if ((i + 1) % 1000 == 0) {
                client->Confirm(&confirm);
                j = 0;
            }
        }
    } else {
        if (allowed)
            s.Traverse(dir);
        s.lister.reset();
        // Sorting indices leaves the arrays as they are, so one index n picks a file's name, size,
        // digest, type and time.
        StrArraySortedIndices order(&s.files);
        StrArray *known = h->knownFiles.get();
        bool withSize = sendFileSize || (!s.sendDigest && h->missing);
        int k = 0, j = 0;
        for (int i = 0; i < order.Count(); ++i) {
            int n = order.Index(i);
            const StrBuf *file = s.files.Get(n);
            bool drop = false;
            // A second merge with the known files, now over the whole sorted list and on the
            // reported names, drops those the walk's own merge may have let through.
            while (k < known->Count()) {
                int c = ReconcileCompare(file->Text(), known->Get(k)->Text());
                if (c > 0) {
                    ++k;
                    continue;
                }
                // An equal known file stays current: every name equal to it is dropped.
                drop = c == 0;
                break;
            }
            if (drop)
                continue;
            client->SetVar("file", j, *file);
            if (withSize)
                client->SetVar("fileSize", j, *s.sizes.Get(n));
            if (s.sendDigest)
                client->SetVar("digest", j, *s.digests.Get(n));
            if (s.sendType)
                client->SetVar("type", j, *s.types.Get(n));
            if (sendTime)
                client->SetVar("time", j, *s.times.Get(n));
            // A batch holds at most 999 files: 1500 are sent as 999 here and 501 with the closing
            // confirm.
            if (++j == 999) {
                client->Confirm(&confirm);
                j = 0;
            }
        }
    }

    // The value 1 ends the progress display as a success, after any pending change has been
    // forwarded.
    if (h->progress)
        h->progress->DoReport(1);
    // Sent even when nothing was found, and it carries the last, partly filled batch.
    client->Confirm(&confirm);
}

void clientReconcileFlush(Client *client, Error *)
{
    Error none;
    // With false no handle is made just to be deleted, and deleting a null pointer does nothing,
    // so a flush with no earlier request has no effect.
    delete ReconcileHandle::GetOrCreate(client, false, &none);
}
