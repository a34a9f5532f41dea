// Ignore: ignore-file lines turned into view-map patterns, a parse cache by file path and a rule
// list rebuilt only when the checked directory needs other files. Leans on MapHalf, MapTable,
// PathSys, FileSys and StrOps.
#include "map/ignore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "support/error.h"
#include "support/strarray.h"
#include "support/strops.h"
#include "support/strref.h"
#include "support/zvdebug.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"

namespace {

// Decides whether a path is ignored by the first rule that matches it in an ordered list. Build
// makes that list for the path's directory: defaults first, then the rules of the ignore files,
// each parsed once and kept in a table by its path. Within a file the last line comes first, so
// later lines win. The remembered directory, deepest file found and setting let Build keep the
// list between calls; Reject, RejectDir and List run it before they read the list. Marker entries
// among the rules carry the file and line for explanations.
const char senseless[] = "### SENSELESS JUXTAPOSITION ";
const char fileMarker[] = "#FILE ";
const char lineMarker[] = "#LINE ";

bool IsMarker(const StrPtr &s, const char *marker)
{
    return s.StartsWith(marker, static_cast<int>(std::strlen(marker)));
}

// a is b or an ancestor of b, by whole path components: "/ws/a" does not cover "/ws/ab".
bool Covers(const StrPtr &a, const StrPtr &b)
{
    int n = a.Length();
    if (n > b.Length() || a.SCompareN(b) != 0)
        return false;
    // The middle case is a root such as "/", whose own last byte is the separator; without it "/"
    // would not cover "/ws".
    return n == b.Length() || (n && a.Text()[n - 1] == '/') || b.Text()[n] == '/';
}

void Candidate(StrBuf &out, const StrPtr &level, const StrPtr &name)
{
    out.Set(level);
    if (!out.Length() || out.Text()[out.Length() - 1] != '/')
        out.Append("/", 1);
    out.Append(name);
}

bool MapDebug(int level)
{
    return zvdebug.Level(DT_MAP) >= level;
}

// Whether the pattern matches some path that starts with dir. The directory's name is taken
// literally: it comes from synced files, and as a pattern its stars would make this exponential.
bool MatchesBelow(const MapHalf &pattern, const StrPtr &dir)
{
    if (pattern.IsOverWild())
        return false;
    const int mode = pattern.GetCaseMode();
    const bool fold = mode == 1 || (mode == -1 && StrPtr::caseUse == 1);
    const MapChar *mc = pattern.Elements();
    const int n = pattern.GetElementCount();
    // live[k]: the first k elements can match what was read so far, with a wildcard at k-1
    // still open when it is one.
    std::vector<char> live(n + 1, 0), next(n + 1, 0);
    // Going upwards in k carries a state over several adjacent wildcards in one pass.
    auto close = [&](std::vector<char> &v) {
        // A wildcard may match nothing, so being before one is being after it too.
        for (int k = 0; k < n; ++k)
            if (v[k] && mc[k].IsWild())
                v[k + 1] = 1;
    };
    live[0] = 1;
    close(live);
    const unsigned char *s = dir.UText();
    for (int i = 0; i < dir.Length(); ++i) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (int k = 0; k < n; ++k) {
            if (!live[k])
                continue;
            const MapChar &c = mc[k];
            if (c.IsWild()) {
                // The wildcard takes this byte and may stay open or be done. Only MapCharDots
                // takes a slash: with "/ws/a*b" and "/ws/ax/", the star takes the x, nothing takes
                // the last slash, and the answer is false.
                if (c.cc == MapCharDots || s[i] != '/')
                    next[k] = next[k + 1] = any = true;
            } else if (c.IsFixed()) {
                unsigned char b = static_cast<unsigned char>(c.c);
                if (fold ? StrPtr::Fold(s[i]) == StrPtr::Fold(b) : s[i] == b)
                    next[k + 1] = any = true;
            }
        }
        if (!any)
            return false;
        close(next);
        live.swap(next);
    }
    // Whatever elements are left, some path below the directory spells them out.
    return true;
}

} // namespace

int IgnorePtrArray::Compare(const void *a, const void *b)
{
    return static_cast<const IgnoreMap *>(a)->pattern.Compare(
        static_cast<const IgnoreMap *>(b)->pattern, false);
}

IgnoreArray::~IgnoreArray()
{
    for (int i = 0; i < Count(); ++i)
        Destroy(Get(i));
}

// Stores a copy, which the destructor deletes, so callers may pass an entry from their own stack,
// as ParseFile does.
void IgnoreArray::PutItem(IgnoreMap *m)
{
    *New() = new IgnoreMap(m->pattern, m->negated);
}

void IgnoreArray::Destroy(void *item)
{
    delete static_cast<IgnoreMap *>(item);
}

IgnoreItem *IgnoreTable::GetItem(const StrRef &path)
{
    IgnoreItem key;
    key.path.Set(path);
    return static_cast<IgnoreItem *>(Get(&key));
}

IgnoreItem *IgnoreTable::PutItem(const StrRef &path, Error *e)
{
    if (IgnoreItem *found = GetItem(path))
        return found;
    IgnoreItem fresh;
    fresh.path.Set(path);
    // Only a template: Copy gives the stored item its own heap array, and Build fills that one
    // through the returned pointer.
    IgnoreArray none;
    fresh.entries = &none;
    return static_cast<IgnoreItem *>(Put(&fresh, e, PutAdd));
}

int IgnoreTable::Compare(const void *a, const void *b) const
{
    return static_cast<const IgnoreItem *>(a)->path.SCompare(
        static_cast<const IgnoreItem *>(b)->path);
}

void *IgnoreTable::Copy(const void *item) const
{
    const IgnoreItem *from = static_cast<const IgnoreItem *>(item);
    auto copy = std::make_unique<IgnoreItem>();
    copy->path.Set(from->path);
    copy->entries = new IgnoreArray;
    if (from->entries)
        for (int i = 0; i < from->entries->Count(); ++i)
            copy->entries->PutItem(from->entries->GetItem(i));
    return copy.release();
}

void IgnoreTable::Delete(void *item) const
{
    IgnoreItem *it = static_cast<IgnoreItem *>(item);
    delete it->entries;
    delete it;
}

void IgnoreTable::Dump(void *item, StrBuf &buf) const
{
    buf.Set(static_cast<IgnoreItem *>(item)->path);
}

Ignore::Ignore() : ignoreTable(new IgnoreTable), ignoreFiles(new StrArray) {}

Ignore::~Ignore()
{
    delete ignoreList;
    delete ignoreTable;
    delete ignoreFiles;
    delete defaults;
}

int Ignore::Reject(const StrPtr &path, const StrPtr &ignoreSetting, const char *config, StrBuf *why)
{
    Build(path, ignoreSetting, config);
    return RejectCheck(path, 0, why);
}

int Ignore::RejectDir(const StrPtr &path, const StrPtr &ignoreSetting, const char *config,
                      StrBuf *why)
{
    Build(path, ignoreSetting, config);
    return RejectCheck(path, 1, why);
}

int Ignore::List(const StrPtr &path, const StrPtr &ignoreSetting, const char *config, StrArray *out)
{
    Build(path, ignoreSetting, config);
    for (int i = 0; ignoreList && i < ignoreList->Count(); ++i) {
        IgnoreMap *m = ignoreList->GetItem(i);
        StrBuf *s = out->Put();
        s->Set(m->negated ? "!" : "");
        s->Append(m->pattern);
    }
    // Counts what was in out before the call as well, and the marker entries.
    return out->Count();
}

int Ignore::GetIgnoreFiles(const StrPtr &ignoreSetting, int withPaths, int withNames, StrArray &out)
{
    BuildIgnoreFiles(ignoreSetting);
    int added = 0;
    for (int i = 0; i < ignoreFiles->Count(); ++i) {
        const StrBuf *name = ignoreFiles->Get(i);
        bool hasSlash = std::strchr(name->Text(), '/') != nullptr;
        if (hasSlash ? withPaths : withNames) {
            out.Put()->Set(*name);
            ++added;
        }
    }
    return added;
}

void Ignore::BuildIgnoreFiles(const StrPtr &ignoreSetting)
{
    if (ignoreSetting == ignoreStr)
        return;
    relatives = 0;
    ignoreFiles->Clear();
    const char *text = ignoreSetting.Text();
    if (!std::strpbrk(text, ";:")) {
        ignoreFiles->Put()->Set(ignoreSetting);
    } else {
        StrBuf all(ignoreSetting);
        for (char *p = all.Text(); *p; ++p)
            if (*p == '\\')
                *p = '/';
        const char *p = all.Text();
        while (*p) {
            size_t n = std::strcspn(p, ";:");
            // Empty pieces are dropped: "a.ign;;/etc/b.ign" gives two names, and only the first,
            // having no slash, is looked for in directory after directory and counted in
            // relatives.
            if (n)
                ignoreFiles->Put()->Set(p, static_cast<unsigned>(n));
            p += n;
            if (*p)
                ++p;
        }
    }
    for (int i = 0; i < ignoreFiles->Count(); ++i)
        if (!std::strchr(ignoreFiles->Get(i)->Text(), '/'))
            ++relatives;
    ignoreStr.Set(ignoreSetting);
    // Stops Build from keeping a list made from the old names when it reaches its checks on the
    // files; cleared once a new list is in place.
    namesChanged = true;
}

void Ignore::Insert(StrArray *out, const char *pattern, const char *dir, int line)
{
    StrBuf lead;
    // Such patterns stay in the list but are prefixed with text that no ordinary path begins with,
    // so they match nothing while their line remains visible.
    if (std::strstr(pattern, "*****") || std::strstr(pattern, "..."))
        lead.Set(senseless);
    const char *p = pattern;
    // The "!" must stay the first byte, ahead of the prefix, because ParseFile tests only that
    // byte for negation.
    if (*p == '!') {
        StrBuf neg("!");
        neg.Append(lead);
        lead = neg;
        ++p;
    }
    bool anchored = *p == '/';
    const char *body = anchored ? p + 1 : p;

    StrBuf base(dir);
    if (base.Length() && base.Text()[base.Length() - 1] != '/')
        base.Append("/", 1);

    // rooted ties the pattern to the given directory, anywhere lets it match at any depth below.
    // With dir "/ws", "foo" gives "/ws/foo" and "/ws/.../foo"; for "*.o" the leading stars merge
    // into the dots, giving "/ws/....o".
    StrBuf rooted(base);
    rooted.Append(body);
    StrBuf anywhere(base);
    anywhere.Append("...");
    if (!anchored && *p == '*') {
        const char *q = p;
        while (*q == '*')
            ++q;
        anywhere.Append(q);
    } else {
        anywhere.Append("/");
        anywhere.Append(body);
    }

    size_t plen = std::strlen(p);
    bool endSlash = plen && p[plen - 1] == '/';
    // A trailing slash limits the rule to a directory's contents: "foo/" yields "/ws/foo/..." but
    // not "/ws/foo", so a plain file foo is not matched.
    if (endSlash) {
        rooted.Append("...");
        anywhere.Append("...");
    }

    const char *rest = body;
    while (*rest == '*')
        ++rest;
    bool starred = !anchored && std::strchr(p, '*');
    bool emitRooted = !(starred && !std::strchr(rest, '*'));
    bool emitAnywhere = !anchored;

    auto emit = [&](const StrBuf &form) {
        StrBuf text(lead);
        text.Append(form);
        StrOps::Replace(*out->Put(), text, StrRef("**"), StrRef("..."));
    };
    auto emitBoth = [&]() {
        if (emitRooted)
            emit(rooted);
        if (emitAnywhere)
            emit(anywhere);
    };
    emitBoth();
    // A name may be a directory, so a second round covers its contents: "/foo" gives "/ws/foo" and
    // then "/ws/foo/...". A form ending in "**" reaches below already.
    if (!endSlash && !rooted.EndsWith("**", 2)) {
        rooted.Append("/...");
        anywhere.Append("/...");
        emitBoth();
    }

    // Written after its patterns because the readers of this array walk it backwards, which puts
    // the marker ahead of them in the final list.
    StrBuf *marker = out->Put();
    marker->Set(lineMarker);
    *marker << line;
    marker->Append(":");
    marker->Append(pattern);
}

int Ignore::ParseFile(FileSys *file, const char *dir, IgnoreArray *entries)
{
    Error e;
    file->Open(FOM_READ, &e);
    // A file that cannot be opened leaves entries empty. Build relies on this, as an empty entry
    // in the table means there is no file here.
    if (e.Test())
        return 0;

    StrArray strings;
    StrBuf line;
    int lineNo = 0;
    while (file->ReadLine(&line, &e) != 0 && !e.Test()) {
        ++lineNo;
        const char *p = line.Text();
        const char *end = p + line.Length();
        while (p < end && *p == ' ')
            ++p;
        while (end > p && end[-1] == ' ')
            --end;
        if (p == end || *p == '#')
            continue;
        // A backslash before "#" makes the line a pattern: "\#tmp" is taken as "#tmp".
        if (end - p >= 2 && p[0] == '\\' && p[1] == '#')
            ++p;
        StrBuf pattern;
        pattern.Set(p, static_cast<unsigned>(end - p));
        Insert(&strings, pattern.Text(), dir, lineNo);
    }
    Error ce;
    file->Close(&ce);

    StrBuf marker(fileMarker);
    marker.Append(file->Path());
    IgnoreMap head(marker);
    // Added even for a file without rules, so a nonzero count tells a file that was read from one
    // that is absent.
    entries->PutItem(&head);
    for (int i = strings.Count() - 1; i >= 0; --i) {
        const StrBuf *s = strings.Get(i);
        bool neg = s->Length() && s->Text()[0] == '!';
        IgnoreMap m(neg ? StrRef(s->Text() + 1, s->Length() - 1) : StrRef(*s), neg);
        entries->PutItem(&m);
    }
    return 1;
}

void Ignore::InsertDefaults(IgnorePtrArray *list)
{
    if (!defaults) {
        StrArray strings;
        int line = 1;
        StrBuf skip;
        if (configName.Length()) {
            StrBuf pattern("**/");
            pattern.Append(configName);
            Insert(&strings, pattern.Text(), "", line++);
            // Insert also emits the form for everything below the name; dropping it means this
            // rule rejects only the name itself, not the files under a directory called that.
            skip.Set(".../");
            skip.Append(configName);
            skip.Append("/...");
        }
        Insert(&strings, "**/.zvroot", "", line);

        defaults = new IgnoreArray;
        IgnoreMap head(StrRef("#FILE - defaults"));
        defaults->PutItem(&head);
        for (int i = strings.Count() - 1; i >= 0; --i) {
            const StrBuf *s = strings.Get(i);
            if (skip.Length() && *s == skip)
                continue;
            IgnoreMap m(*s);
            defaults->PutItem(&m);
        }
    }
    for (int i = 0; i < defaults->Count(); ++i)
        list->PutItem(defaults->GetItem(i));
}

int Ignore::Build(const StrPtr &path, const StrPtr &ignoreSetting, const char *config)
{
    StrRef configNow(config ? config : "");
    if (configName != configNow) {
        // Every shortcut below needs an existing list, so deleting it is what forces the rebuild
        // with the new defaults.
        delete ignoreList;
        ignoreList = nullptr;
        delete defaults;
        defaults = nullptr;
        configName.Set(configNow);
    }

    if (ignoreSetting == "unset") {
        // Rules read under another setting must not outlive the switch to defaults only.
        if (ignoreStr != "unset") {
            delete ignoreList;
            ignoreList = nullptr;
            ignoreFiles->Clear();
            relatives = 0;
            ignoreStr.Set("unset");
            dirDepth.Clear();
            foundDepth.Clear();
            namesChanged = false;
        }
        if (!ignoreList)
            ignoreList = new IgnorePtrArray;
        if (!ignoreList->Count())
            InsertDefaults(ignoreList);
        return 1;
    }

    std::unique_ptr<PathSys> dir = PathSys::CreateUPtr();
    dir->Set(path);
    dir->ToParent();

    // A new setting takes effect at once, not only once the walk leaves the directory.
    bool settingChanged = ignoreSetting != ignoreStr;
    if (ignoreList && dirDepth.Length() && !settingChanged) {
        if (dir->SCompare(dirDepth) == 0) {
            if (MapDebug(5))
                zvdebug.printf("Ignore optimization - same directory: %s\n", dir->Text());
            return 1;
        }
        // Going up stays valid while no ignore file is left behind: found in "/ws", last at
        // "/ws/a/b", now "/ws/a" keeps the list. Had the deepest file been in "/ws/a/b", its rules
        // would have to go.
        if (Covers(*dir, dirDepth) && dir->Length() < dirDepth.Length() && foundDepth.Length() &&
            Covers(foundDepth, *dir)) {
            if (MapDebug(5))
                zvdebug.printf("Ignore optimization - higher directory, higher than last found "
                               "ignorefile: %s vs %s\n",
                               dir->Text(), foundDepth.Text());
            dirDepth.Set(*dir);
            return 1;
        }
    }

    BuildIgnoreFiles(ignoreSetting);
    dirDepth.Set(*dir);

    // A move down or sideways: walks from the new directory upwards to see whether a file applies
    // that the list lacks, or the list holds one that no longer applies.
    if (relatives && ignoreList && !namesChanged) {
        bool rebuild = false;
        std::unique_ptr<PathSys> level = PathSys::CreateUPtr();
        level->Set(*dir);
        StrBuf cand;
        for (;;) {
            // The deepest file lies on another branch: after one in "/ws/a", a move to "/ws/b"
            // must drop its rules.
            if (foundDepth.Length() && !Covers(foundDepth, *level)) {
                rebuild = true;
                break;
            }
            for (int i = 0; !rebuild && i < ignoreFiles->Count(); ++i) {
                const StrBuf *name = ignoreFiles->Get(i);
                if (std::strchr(name->Text(), '/'))
                    continue;
                Candidate(cand, *level, *name);
                if (IgnoreItem *item = ignoreTable->GetItem(cand)) {
                    // A file read for another branch is not in this list unless it lies at
                    // or above the deepest file the list was built with.
                    if (item->entries->Count() &&
                        (!foundDepth.Length() || level->Length() > foundDepth.Length()))
                        rebuild = true;
                    continue;
                }
                if (FileSys::FileExists(cand.Text())) {
                    rebuild = true;
                    break;
                }
                Error e;
                // Remembers the absence as an empty entry, so later walks are answered from the
                // table without going to disk.
                ignoreTable->PutItem(cand, &e);
            }
            // The levels from the deepest file found upwards are in the list; every level below
            // it is looked at, cached or not, as a file read for another branch may sit there.
            if (rebuild || (foundDepth.Length() && level->Length() <= foundDepth.Length()) ||
                !level->ToParent())
                break;
        }
        if (!rebuild) {
            if (MapDebug(5))
                zvdebug.printf(
                    "Ignore optimization - lower directory, no additional ignorefiles: %s\n",
                    dir->Text());
            return 1;
        }
    }

    auto list = std::make_unique<IgnorePtrArray>();
    // Defaults go in first and so win over every ignore file, a "!" rule included.
    InsertDefaults(list.get());
    int newFiles = 0;
    bool found = false;
    StrBuf deepest;
    // Appends one file's entries to the new list, parsing it only on first sight. Null comes back
    // only when the table gives no item for the name.
    auto read = [&](const StrBuf &name, const char *anchor) {
        Error e;
        IgnoreItem *item = ignoreTable->GetItem(name);
        if (!item) {
            item = ignoreTable->PutItem(name, &e);
            if (!item)
                return static_cast<IgnoreItem *>(nullptr);
            std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(0x3001)));
            if (f) {
                f->Set(name);
                ParseFile(f.get(), anchor, item->entries);
            }
            ++newFiles;
        }
        for (int i = 0; i < item->entries->Count(); ++i)
            list->PutItem(item->entries->GetItem(i));
        return item;
    };
    StrBuf cand;
    for (int n = 0; n < ignoreFiles->Count(); ++n) {
        const StrBuf *name = ignoreFiles->Get(n);
        if (std::strchr(name->Text(), '/')) {
            // A file named by path belongs to no searched directory, so its patterns get an empty
            // anchor, and it does not count towards deepest.
            read(*name, "");
            continue;
        }
        std::unique_ptr<PathSys> level = PathSys::CreateUPtr();
        level->Set(*dir);
        // Nearest directory first, so its rules win over those further up. All levels of one name
        // come before the next name, so an earlier name in the setting wins even from a higher
        // directory.
        do {
            Candidate(cand, *level, *name);
            IgnoreItem *item = read(cand, level->Text());
            if (item && item->entries->Count()) {
                if (!found || level->Length() > deepest.Length())
                    deepest.Set(*level);
                found = true;
            }
        } while (level->ToParent());
    }

    // No directory from here up has a file, so the old list stays; rules it holds from other
    // directories carry those as a prefix.
    if (!found && ignoreList && !namesChanged) {
        if (MapDebug(5))
            zvdebug.printf("Ignore not rebuilt - no new files found: %s\n", dir->Text());
        return 1;
    }
    bool again = ignoreList != nullptr;
    delete ignoreList;
    ignoreList = list.release();
    foundDepth.Set(deepest);
    namesChanged = false;
    if (MapDebug(5))
        zvdebug.printf("Ignore %sbuilt - %d new files, %d lines: %s\n", again ? "re" : "", newFiles,
                       ignoreList->Count(), dir->Text());
    if (MapDebug(4)) {
        zvdebug.printf("\n\tIgnore list:\n\n");
        for (int i = 0; i < ignoreList->Count(); ++i) {
            IgnoreMap *m = ignoreList->GetItem(i);
            zvdebug.printf("\t%s%s\n", m->negated ? "!" : "", m->pattern.Text());
        }
        zvdebug.printf("\n");
    }
    return 1;
}

int Ignore::RejectCheck(const StrPtr &path, int isDir, StrBuf *why)
{
    StrBuf checked(path);
    for (char *p = checked.Text(); *p; ++p)
        if (*p == '\\')
            *p = '/';
    // The slash lets a rule for the contents match the directory itself: "/ws/obj/..." matches
    // "/ws/obj/", the dots standing for nothing.
    if (isDir && (!checked.Length() || checked.Text()[checked.Length() - 1] != '/'))
        checked.Append("/", 1);

    const StrPtr *file = nullptr;
    const StrPtr *line = nullptr;
    for (int i = 0; ignoreList && i < ignoreList->Count(); ++i) {
        IgnoreMap *m = ignoreList->GetItem(i);
        if (IsMarker(m->pattern, fileMarker)) {
            file = &m->pattern;
            continue;
        }
        if (IsMarker(m->pattern, lineMarker)) {
            line = &m->pattern;
            continue;
        }
        int pos = 0;
        MapParams params;
        bool matched = m->pattern.Match1(checked, pos) == 0 && m->pattern.Match2(checked, params);
        // Something below a directory may be re-included: then the directory must stay.
        if (!matched && !(isDir && m->negated && MatchesBelow(m->pattern, checked)))
            continue;

        // A negated rule that may match only below the directory also ends here with 0, even if a
        // later entry would reject the directory.
        int reject = m->negated ? 0 : 1;
        if (why) {
            why->Clear();
            if (file && line) {
                why->Set(file->Text() + 6, static_cast<unsigned>(file->Length() - 6));
                why->Append(":");
                why->Append(line->Text() + 6, static_cast<unsigned>(line->Length() - 6));
            }
        }
        if (MapDebug(3))
            zvdebug.printf("\n\t%s[%s]\n\tmatch[%s%s]%s\n\tignore[%s]\n\n", isDir ? "dir" : "file",
                           checked.Text(), reject ? "-" : "+", m->pattern.Text(),
                           reject ? "REJECT" : "KEEP", file ? file->Text() + 6 : "");
        return reject;
    }
    if (why)
        why->Clear();
    if (MapDebug(3))
        zvdebug.printf("\n\t%s[%s]\n\tmatch[+NONE]KEEP\n\tignore[NONE]\n\n", isDir ? "dir" : "file",
                       checked.Text());
    return 0;
}
