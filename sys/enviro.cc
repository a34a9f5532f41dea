// Enviro: the table of looked-up settings, the config-file walk, reading config and enviro files
// and the safe rewrite of the enviro file (a temporary file beside it, renamed over it).
#include "sys/enviro.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strops.h"
#include "support/vararray.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"
#include "sys/pathsys.h"

// One looked-up setting. The type ranks the value's strength, and source holds the path of the
// file that gave it, or stays empty when no file did.
struct EnviroItem
{
    StrBuf var;
    StrBuf value;
    Enviro::ItemType type = Enviro::NEW;
    StrBuf source;
};

// Owns the items it points to and finds them by a linear scan on the name. Since the array holds
// pointers, an item stays at its address when the table grows, so a caller may keep one while
// others are added.
class EnviroTable
{
public:
    EnviroTable() = default;
    // Each item is duplicated, because both tables delete their own items when they are destroyed.
    EnviroTable(const EnviroTable &other)
    {
        for (int i = 0; i < other.items.Count(); ++i)
            *items.New() = new EnviroItem(*other.Get(i));
    }
    EnviroTable &operator=(const EnviroTable &) = delete;
    ~EnviroTable()
    {
        for (int i = 0; i < items.Count(); ++i)
            delete Get(i);
    }

    EnviroItem *Get(int i) const { return static_cast<EnviroItem *>(items.Get(i)); }

    EnviroItem *GetItem(const char *name) const
    {
        for (int i = 0; i < items.Count(); ++i)
            if (!StrPtr::SCompare(Get(i)->var.Text(), name))
                return Get(i);
        return nullptr;
    }

    // Finds or creates, so the result is never null. A created item has type NEW, which tells
    // Enviro::GetItem that the process environment has not been asked yet.
    EnviroItem *PutItem(const char *name)
    {
        if (EnviroItem *found = GetItem(name))
            return found;
        auto *item = new EnviroItem;
        item->var.Set(name);
        *items.New() = item;
        return item;
    }

    // Drops items of strength t and everything weaker, since a higher number is weaker.
    // RemoveType(CONFIG) keeps only UPDATE items; RemoveType(ENVIRO) also keeps CONFIG, SVC and
    // ENV ones. Pointers to the dropped items, and to their text, are dead afterwards.
    void RemoveType(Enviro::ItemType t)
    {
        // Walks from the end so that removing slot i cannot shift an item that is still to be
        // visited.
        for (int i = items.Count() - 1; i >= 0; --i) {
            if (Get(i)->type >= t) {
                delete Get(i);
                items.Remove(i);
            }
        }
    }

private:
    VarArray items;
};

// Shared by all Enviro objects: while it is set, GetEnviroFile returns null for each of them, so
// no enviro file is read or written.
const StrPtr *Enviro::sServiceNameStrP = nullptr;

// The position here is the index that VarName, FormatVariable and the GetVar methods take. Keep
// VarCount equal to the number of entries: a shorter list would leave null names at the end, which
// List and IsKnown would then use.
const char *const Enviro::envVars[VarCount] = {
    "ZVALIASES",
    "ZVALTSYNC",
    "ZVAUDIT",
    "ZVAUTH",
    "ZVBROKEROPTIONS",
    "ZVCHANGE",
    "ZVCHARSET",
    "ZVCLIENT",
    "ZVCLIENTPATH",
    "ZVCOLORS",
    "ZVCOMMANDCHARSET",
    "ZVCONFIG",
    "ZVDEBUG",
    "ZVDESCRIPTION",
    "ZVDIAGLOG",
    "ZVDIFF",
    "ZVDIFFUNICODE",
    "ZVEDITOR",
    "ZVEXTENSIONS",
    "ZVENVIRO",
    "ZVFTPCHANGE",
    "ZVFTPDEBUG",
    "ZVFTPLOG",
    "ZVFTPOPTIONS",
    "ZVFTPPORT",
    "ZVFTPPREFIX",
    "ZVFTPSYSLOG",
    "ZVFTPTEMPLATE",
    "ZVHOST",
    "ZVIGNORE",
    "ZVINITROOT",
    "ZVJOURNAL",
    "ZVLANGUAGE",
    "ZVLOG",
    "ZVLOGINSSO",
    "ZVMERGE",
    "ZVMERGEUNICODE",
    "ZVNAME",
    "ZVPAGER",
    "ZVPASSWD",
    "ZVPCACHE",
    "ZVPFSIZE",
    "ZVPOPTIONS",
    "ZVPORT",
    "ZVPROGRESS",
    "ZVROOT",
    "ZVSSLDIR",
    "ZVTARGET",
    "ZVTICKETS",
    "ZVTRUST",
    "ZVUSER",
    "ZVWEBPORT",
    "ZVWEBSERVICEFLAGS",
    "ZVWEBVIEWER",
    "ZVZEROSYNC",
};

namespace {

// Reads a whole file; false when it cannot be opened or read (errno tells why).
bool ReadWhole(const char *path, StrBuf &out, struct stat *st = nullptr)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Taken from the open descriptor, so the mode belongs to the very file whose text is read,
    // even if the path is replaced meanwhile.
    if (st && fstat(fd, st) < 0) {
        // close may change errno, and RewriteEnviro decides by errno whether the file is missing.
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    out.Clear();
    for (;;) {
        // Room for a full block is added first, then the length is cut back to what read
        // delivered. A regular file of 70000 bytes typically takes three rounds: 65536, 4464, then
        // 0, which ends the loop.
        char *at = out.AppendRoom(65536);
        ssize_t n = read(fd, at, 65536);
        // Interrupted before any data came: give back the unused room and try again.
        if (n < 0 && errno == EINTR) {
            out.SetLength(static_cast<int>(at - out.Text()));
            continue;
        }
        out.SetLength(static_cast<int>(at - out.Text()) + (n > 0 ? static_cast<int>(n) : 0));
        if (n <= 0) {
            int saved = errno;
            out.NulTerminate();
            close(fd);
            errno = saved;
            // Zero is the end of the file and means success. After a read error the text gathered
            // so far stays in out, which ReadItemsFromFile makes use of.
            return n == 0;
        }
    }
}

// Calls fn for every line of a text whose lines end in LF or CR LF, with trailing spaces
// dropped. A lone CR stays in the line, except at the very end of the text, where it is taken
// as the first half of a line end. Stops when fn returns false.
template <class Fn> void EachLine(const StrBuf &text, Fn fn)
{
    const char *p = text.Text();
    const char *end = text.End();
    StrBuf line;
    while (p < end) {
        // The last line may lack its LF; it then runs to the end of the text.
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *stop = nl ? nl : end;
        const char *next = nl ? nl + 1 : end;
        // The CR goes before the spaces, so "A=1  " followed by CR LF is passed on as "A=1". Tabs
        // are kept, and empty lines reach fn too.
        if (stop > p && stop[-1] == '\r')
            stop--;
        while (stop > p && stop[-1] == ' ')
            stop--;
        line.Set(p, static_cast<unsigned>(stop - p));
        if (!fn(line))
            return;
        p = next;
    }
}

// write may take only part of the buffer. If 60 of 100 bytes go out, the next round starts at byte
// 60 with 40 left. A zero-length buffer succeeds at once.
bool WriteAll(int fd, const char *buf, size_t len)
{
    while (len) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Enviro::Enviro() = default;

Enviro::Enviro(const Enviro &other) : configLoads(other.configLoads)
{
    // Without a table there is nothing to copy, and the new object builds its own at its first
    // lookup.
    if (other.symbolTab)
        symbolTab = new EnviroTable(*other.symbolTab);
    configFiles.Copy(&other.configFiles);
}

Enviro::~Enviro()
{
    delete symbolTab;
}

void Enviro::Setup()
{
    if (!symbolTab) {
        // The table must exist before LoadEnviro runs: finding the enviro file looks up settings,
        // which calls Setup again, and the non-null pointer is what stops that recursion.
        symbolTab = new EnviroTable;
        LoadEnviro();
    }
}

void Enviro::LoadEnviro()
{
    if (const StrPtr *file = GetEnviroFile()) {
        StrBuf path(*file);
        ReadItemsFromFile(path, ENVIRO);
    }
}

// Finds the item for a name, creating it on first use. The environment is asked once, and a miss
// is remembered as UNSET, so a later setenv goes unnoticed until the item is dropped or
// GetSystemIgnore asks again.
EnviroItem *Enviro::GetItem(const char *name)
{
    Setup();
    EnviroItem *item = symbolTab->PutItem(name);
    if (item->type == NEW) {
        const char *v = std::getenv(name);
        if (!v) {
            item->type = UNSET;
            return item;
        }
        item->value.Set(v);
        item->type = ENV;
    }
    // Expansion happens at lookup, so it covers values from files as well as from the environment.
    // With HOME=/home/u, "$home/x" becomes "/home/u/x". HOME must be left out because GetHome
    // looks it up through this method and would recurse without end.
    if (std::strcmp(name, "HOME") && std::strcmp(name, "USERPROFILE") &&
        std::strstr(item->value.Text(), "$home")) {
        StrBuf home, replaced;
        GetHome(home);
        StrOps::Replace(replaced, item->value, StrRef("$home"), home);
        item->value.Swap(replaced);
    }
    return item;
}

// The pointer leads into the table's own item. It must not be kept across Update, Set, Config or
// Reload, which may replace the text or delete the item.
char *Enviro::Get(const char *name)
{
    EnviroItem *item = GetItem(name);
    return item->value.Length() ? item->value.Text() : nullptr;
}

Enviro::ItemType Enviro::GetType(const char *name)
{
    return GetItem(name)->type;
}

bool Enviro::FromRegistry(const char *name)
{
    ItemType t = GetType(name);
    return t == SVC || t == USER || t == SYS;
}

// This is more than a peek: an item that came from a config file or a program update is
// overwritten with the environment's value, or turned into UNSET, and later Get calls see that
// result. ENV and ENVIRO items are used as they are.
char *Enviro::GetSystemIgnore(const char *name)
{
    Setup();
    EnviroItem *item = symbolTab->PutItem(name);
    if (item->type != ENV && item->type != ENVIRO) {
        const char *v = std::getenv(name);
        item->source.Clear();
        if (v) {
            item->value.Set(v);
            item->type = ENV;
        } else {
            item->value.Clear();
            item->type = UNSET;
        }
    }
    return item->type != UNSET && item->value.Length() ? item->value.Text() : nullptr;
}

int Enviro::GetHome(StrBuf &home)
{
    EnviroItem *item = GetItem("HOME");
    if (item->value.Length())
        home.Set(item->value);
    int len = home.Length();
    // One trailing separator is cut, so "/home/u/" gives "/home/u" and GetEnviroFile can append
    // "/.zvenviro" without doubling the slash.
    if (len && (home[len - 1] == '/' || home[len - 1] == '\\')) {
        home.SetLength(len - 1);
        home.NulTerminate();
    }
    return home.Length() != 0;
}

void Enviro::GetLocale(StrBuf &locale, Error *)
{
    // A null locale argument only queries the current setting and changes nothing.
    const char *l = setlocale(LC_ALL, nullptr);
    locale.Set(l ? l : "");
}

// UPDATE is the strongest type, so later file reads and Config's clearing leave the value in
// place. A null value is stored as empty, which Get then reports as null.
void Enviro::Update(const char *name, const char *value)
{
    EnviroItem *item = GetItem(name);
    item->value.Set(value ? value : "");
    item->type = UPDATE;
    item->source.Clear();
}

// Forgets everything in the table, program updates included. The next lookup rebuilds it through
// Setup; the enviro file path already worked out is kept.
void Enviro::Reload()
{
    delete symbolTab;
    symbolTab = nullptr;
}

void Enviro::ReadItemsFromFile(const StrPtr &path, ItemType origin)
{
    StrBuf text;
    // Gives up only when nothing at all was read; lines read before an error are still used.
    if (!ReadWhole(path.Text(), text) && !text.Length())
        return;
    EachLine(text, [&](StrBuf &line) {
        // The first equals sign splits the line, so "A=b=c" sets A to "b=c". Lines without one are
        // skipped.
        const char *eq = std::strchr(line.Text(), '=');
        if (!eq)
            return true;
        StrBuf name, value;
        name.Set(line.Text(), static_cast<unsigned>(eq - line.Text()));
        value.Set(eq + 1);
        // Only a line that names a tunable reaches the tunable setter: the value of any
        // other setting (a password, say) may hold commas and equals signs of its own.
        if (zvtunable.IsKnown(name.Text()))
            zvdebug.SetLevel(line.Text());

        // GetItem asks the environment first, so the test below compares against a real type. An
        // ENV item (3) beats the enviro file (4) but gives way to a config file (1).
        EnviroItem *item = GetItem(name.Text());
        // Between files of the same origin the first value read wins, as its source is already
        // set. That makes the nearest config file beat those further up, and the first of two
        // equal names in one file beat the second.
        if (item->type < origin || (item->type == origin && item->source.Length()))
            return true;
        // The marker stands for the directory of the config file in hand: with /w/p/cfg,
        // "$configdir/x" becomes "/w/p/x".
        if (configFile.Length() && std::strstr(value.Text(), "$configdir")) {
            auto dir = PathSys::CreateUPtr();
            dir->Set(configFile);
            dir->ToParent();
            StrBuf replaced;
            StrOps::Replace(replaced, value, StrRef("$configdir"), *dir);
            value.Swap(replaced);
        }
        item->value.Swap(value);
        item->type = origin;
        item->source.Set(path);
        return true;
    });
}

void Enviro::Config(const StrPtr &cwd)
{
    // Counted even when ZVCONFIG is unset and no search follows.
    configLoads++;
    const char *v = Get("ZVCONFIG");
    if (!v)
        return;
    // A copy is needed because RemoveType below may delete the item that v points into.
    StrBuf name(v);
    Setup();
    // Clears all but program updates, so values from an earlier directory's config files cannot
    // linger. The enviro file is read again because its items went too, and the environment is
    // asked again at each lookup.
    symbolTab->RemoveType(CONFIG);
    LoadEnviro();
    configFile.Clear();
    configFiles.Clear();

    auto dir = PathSys::CreateUPtr();
    dir->Set(cwd);
    auto file = PathSys::CreateUPtr();
    // Goes from cwd up to the root, nearest directory first. For cwd /a/b/c with files in /a/b and
    // /a, configFiles lists /a/b's file and then /a's, and configFile ends as /a's.
    do {
        file->SetLocal(*dir, name);
        StrBuf path(*file);
        // Opening is the test that the file is there and readable; only such files are recorded.
        int fd = open(path.Text(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            // Must be set before the read, since the $configdir replacement takes its directory
            // from it.
            configFile.Set(path);
            configFiles.Put()->Set(path);
            ReadItemsFromFile(path, CONFIG);
        }
    } while (dir->ToParent());
}

const StrPtr *Enviro::GetConfig()
{
    if (!configFile.Length())
        configFile.Set("noconfig");
    return &configFile;
}

// ZVENVIRO comes first, then .zvenviro in the home directory. The answer is kept in enviroFile, so
// later changes to either setting do not move the path. Null means a service name is set or no
// path could be worked out.
const StrPtr *Enviro::GetEnviroFile()
{
    if (sServiceNameStrP)
        return nullptr;
    if (enviroFile.Length())
        return &enviroFile;
    if (const char *v = Get("ZVENVIRO")) {
        enviroFile.Set(v);
    } else {
        StrBuf home;
        if (GetHome(home)) {
            enviroFile.Set(home);
            enviroFile.Append("/.zvenviro");
        }
    }
    return enviroFile.Length() ? &enviroFile : nullptr;
}

void Enviro::SetEnviroFile(const StrPtr *path)
{
    StrBuf next;
    if (path)
        next.Set(*path);
    if (symbolTab &&
        ((next.Length() && enviroFile.SCompare(next)) || (!next.Length() && enviroFile.Length()))) {
        symbolTab->RemoveType(ENVIRO);
        LoadEnviro();
    }
    enviroFile.Swap(next);
}

int Enviro::BeServer(const StrPtr *name, int)
{
    // Keeps the pointer, not a copy, so the name must outlive its use. Passing null makes the
    // enviro file available again.
    sServiceNameStrP = name;
    return 1;
}

// Rewrites the enviro file with name set to value (an empty value deletes the line); true when
// the file changed. A file that exists but cannot be read is left alone: only a missing one is
// created. The rewrite goes to a temporary file beside it, with the file's own mode, renamed
// over it once complete.
bool Enviro::RewriteEnviro(const StrPtr &file, const char *name, const char *value, Error *e)
{
    StrBuf old;
    struct stat st
    {
    };
    if (!ReadWhole(file.Text(), old, &st)) {
        // Any error other than a missing file ends here. Going on would replace settings that
        // could not be read with a single line.
        if (errno != ENOENT) {
            e->Sys("read", file.Text());
            return false;
        }
        // O_EXCL makes this fail if another process created the file since the read, instead of
        // writing into it.
        int fd = open(file.Text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            e->Sys("open", file.Text());
            return false;
        }
        StrBuf line;
        line << name << "=" << value << "\r\n";
        if (!WriteAll(fd, line.Text(), static_cast<size_t>(line.Length())))
            e->Sys("write", file.Text());
        if (close(fd) < 0 && !e->Test())
            e->Sys("close", file.Text());
        return true;
    }

    StrBuf out;
    bool seen = false;
    bool changed = false;
    EachLine(old, [&](StrBuf &line) {
        const char *eq = std::strchr(line.Text(), '=');
        // Replaces the first matching line only, which is also the one ReadItemsFromFile would
        // use. Lines starting with # are never matched. With "A=1" and "B=2", setting B to 3 gives
        // "A=1" and "B=3"; setting B to empty leaves "A=1".
        if (!seen && eq && line[0] != '#') {
            StrBuf lineName;
            lineName.Set(line.Text(), static_cast<unsigned>(eq - line.Text()));
            if (!StrPtr::SCompare(lineName.Text(), name)) {
                seen = changed = true;
                if (*value)
                    out << name << "=" << value << "\n";
                return true;
            }
        }
        out << line << "\n";
        return true;
    });
    // A name not found is appended. Deleting a name that is not there changes nothing, so the file
    // is not touched.
    if (!seen && *value) {
        out << name << "=" << value << "\n";
        changed = true;
    }
    if (!changed)
        return false;

    // The temporary name shares the file's directory because rename cannot cross file systems.
    // mkostemp writes the chosen name back into temp, and the later messages, rename and unlink
    // rely on that.
    StrBuf temp(file);
    temp.Append(".tmpXXXXXX");
    int fd = mkostemp(temp.Text(), O_CLOEXEC);
    if (fd < 0) {
        e->Sys("open", temp.Text());
        return false;
    }
    // mkostemp creates the file with owner-only access, so the old mode is put on it before any
    // text. The mask leaves out the file type bits. EPERM is accepted, and the file then keeps the
    // narrower mode.
    bool ok = fchmod(fd, st.st_mode & 07777) == 0 || errno == EPERM;
    if (!ok)
        e->Sys("chmod", temp.Text());
    if (ok && !WriteAll(fd, out.Text(), static_cast<size_t>(out.Length()))) {
        e->Sys("write", temp.Text());
        ok = false;
    }
    // close can be the first call to report a failed write, so it must succeed before the rename.
    if (close(fd) < 0 && ok) {
        e->Sys("close", temp.Text());
        ok = false;
    }
    // Replaces the old file in one step: a reader opens either the old text or the complete new
    // one.
    if (ok && rename(temp.Text(), file.Text()) < 0) {
        e->Sys("rename", file.Text());
        ok = false;
    }
    if (!ok)
        unlink(temp.Text());
    return ok;
}

void Enviro::Set(const char *name, const char *value, Error *e)
{
    // ZVPASSWD, in any letter case, is never written to the file, and the call returns without
    // setting e.
    if (!name || !strcasecmp(name, "ZVPASSWD"))
        return;
    const StrPtr *found = GetEnviroFile();
    bool changed = false;
    if (found) {
        StrBuf file(*found);
        e->Clear();
        changed = RewriteEnviro(file, name, value ? value : "", e);
        if (symbolTab) {
            // A name never looked up is looked up first, so that a stronger value from the
            // environment stays in force rather than being hidden by the file's.
            EnviroItem *item = symbolTab->PutItem(name);
            if (item->type == NEW)
                item = GetItem(name);
            // Only items no stronger than the enviro file take the new value. One held by Update,
            // a config file or the environment keeps what it has, though the file now says
            // otherwise.
            if (item->type >= ENVIRO) {
                item->value.Set(value ? value : "");
                item->type = ENVIRO;
                item->source.Set(file);
            }
        }
        // Tells the user that the environment's value still wins over the one just stored.
        // Deleting a setting with a null value brings no such message.
        if (value && std::getenv(name))
            e->Set(MsgSupp::HidesVar) << name;
    }
    if (e->Test() || !changed)
        e->Set(MsgSupp::NoUnixReg);
}

void Enviro::Format(const char *name, StrBuf *out, int brief)
{
    out->Clear();
    EnviroItem *item = GetItem(name);
    // Leaves out empty for program updates and for names found nowhere, so Print and List show
    // neither.
    if (item->type < CONFIG || item->type > SYS)
        return;
    *out << item->var << "=" << item->value;
    if (brief)
        return;
    switch (item->type) {
    case CONFIG:
        *out << " (config '" << item->source << "')";
        break;
    case SVC:
        *out << " (set -S)";
        break;
    case ENVIRO:
        *out << " (enviro)";
        break;
    case USER:
        *out << " (set)";
        break;
    case SYS:
        *out << " (set -s)";
        break;
    // An environment value gets no note of its origin.
    default:
        break;
    }
    // ZVCONFIG also names the config files found, nearest first, as in (config '/a/b/f', '/a/f' ).
    // When none was found it shows the text from GetConfig.
    if (item->var == "ZVCONFIG") {
        *out << " (config '";
        if (configFiles.Count()) {
            for (int i = 0; i < configFiles.Count(); ++i)
                *out << (i ? "', '" : "") << *configFiles.Get(i);
            *out << "' )";
        } else {
            *out << *GetConfig() << "')";
        }
    }
}

void Enviro::Print(const char *name, int brief)
{
    StrBuf out;
    Format(name, &out, brief);
    if (out.Length())
        std::puts(out.Text());
}

void Enviro::List(int brief)
{
    for (const char *name : envVars)
        Print(name, brief);
}

// The result says only whether i is a valid index. A setting without a value returns 1 with out
// empty, so a caller can count up from 0 until it gets 0.
int Enviro::FormatVariable(int i, StrBuf *out)
{
    if (!HasVariable(i))
        return 0;
    Format(envVars[i], out, 0);
    return 1;
}

void Enviro::GetVarName(int i, StrBuf &out)
{
    if (HasVariable(i))
        out.Set(GetItem(envVars[i])->var);
}

void Enviro::GetVarValue(int i, StrBuf &out)
{
    if (HasVariable(i))
        out.Set(GetItem(envVars[i])->value);
}

int Enviro::IsKnown(const char *name)
{
    for (const char *known : envVars)
        if (!StrPtr::SCompare(known, name))
            return 1;
    size_t len = std::strlen(name);
    // Accepts names such as "ZV_x_CHARSET". The minimum of 11 is the 3 characters of the prefix
    // plus the 8 of the ending; without it the 10-character "ZV_CHARSET" would pass, its one
    // underscore serving both tests.
    return len >= 11 && !std::strncmp(name, "ZV_", 3) && !std::strcmp(name + len - 8, "_CHARSET");
}
