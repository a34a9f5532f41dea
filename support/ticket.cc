// Ticket and TicketTable. Writers serialise on an flock of "<file>.lck" and reread the file
// under it; readers see the old or the new file because of the rename. The file is never
// readable by anyone but its owner: the temporary file is made 0600 and set to owner-read
// before it replaces the old one.
#include "support/ticket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error.h"

namespace {

// Loads lines of port, user and value into a TicketTable and answers lookups, listings and updates
// from it. GetTicket, UpdateTicket, List and ListUser each begin with Init, which lets a Ticket
// through once, and then read the whole file. UpdateTicket alone takes the lock, changes the table
// and writes it back. Lookups and updates pass the port through PortKey, so both use the same form
// of key.
constexpr int MarkerLen = 6;
const char *const markers[] = {"**++**", "++++++", "******"};

bool IsAnyUser(const StrPtr &user)
{
    return user == "******";
}

bool StartsWithMarker(const char *p, const char *end)
{
    // Keeps strncmp from reading beyond the line into the text that follows it.
    if (end - p < MarkerLen)
        return false;
    for (const char *m : markers)
        if (!std::strncmp(p, m, MarkerLen))
            return true;
    return false;
}

// Splits one line into port, user and value; false for a line that does not parse.
bool ParseLine(const char *p, const char *end, StrBuf &port, StrBuf &user, StrBuf &value)
{
    // The first '=' ends the port, so a user or value may contain '=' but a port may not.
    const char *eq = static_cast<const char *>(std::memchr(p, '=', end - p));
    if (!eq)
        return false;
    const char *rest = eq + 1;
    const char *colon = nullptr;
    // After a marker the first colon ends the user, so the value may hold colons: "p=******:AA:BB"
    // gives the value "AA:BB". Otherwise the last colon does, so the user may hold them:
    // "p=dom:joe:AA" gives the user "dom:joe".
    if (StartsWithMarker(rest, end)) {
        colon =
            static_cast<const char *>(std::memchr(rest + MarkerLen, ':', end - rest - MarkerLen));
    } else {
        for (const char *q = end; q > rest; --q)
            if (q[-1] == ':') {
                colon = q - 1;
                break;
            }
    }
    if (!colon)
        return false;
    port.Set(p, static_cast<unsigned>(eq - p));
    user.Set(rest, static_cast<unsigned>(colon - rest));
    value.Set(colon + 1, static_cast<unsigned>(end - colon - 1));
    return true;
}

// A value that would not read back as itself (it would end the line, move the user's end or
// the port's) is refused rather than written.
bool Writable(const StrPtr &port, const StrPtr &user, const StrPtr &value)
{
    StrBuf line;
    line << port << "=" << user << ":" << value;
    if (std::memchr(line.Text(), '\n', line.Length()) ||
        std::memchr(line.Text(), '\r', line.Length()))
        return false;
    // Parsing the line back is the test itself: user "joe" with value "A:B" would return as user
    // "joe:A" and value "B", so it is refused.
    StrBuf p, u, v;
    return ParseLine(line.Text(), line.End(), p, u, v) && p == port && u == user && v == value;
}

// A port without a colon gets the local host in front, "1666" becoming "localhost:1666"; any other
// port is kept as given.
void PortKey(const StrPtr &port, StrBuf &key)
{
    key.Clear();
    if (!std::memchr(port.Text(), ':', port.Length()))
        key << "localhost:";
    key << port;
}

bool ReadAll(int fd, StrBuf &out)
{
    out.Clear();
    for (;;) {
        int used = out.Length();
        char *at = out.AppendRoom(65536);
        ssize_t n = read(fd, at, 65536);
        // Cuts the room back to what read delivered, so an interrupted or failed read adds nothing
        // to the text.
        out.SetLength(used + (n > 0 ? static_cast<int>(n) : 0));
        out.NulTerminate();
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
    }
}

bool WriteAll(int fd, const char *p, size_t len)
{
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, as retrying it could loop for ever.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// An exclusive lock on "<file>.lck", removed again on release. A lock taken on a lock file
// that its holder removed meanwhile is dropped and taken again on the current one.
class TicketLock
{
public:
    explicit TicketLock(const StrPtr &file) { name << file << ".lck"; }
    ~TicketLock() { Release(); }

    bool Take(Error *e)
    {
        for (;;) {
            // A link planted in the lock's place must not create or lock a file elsewhere.
            fd = open(name.Text(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                e->Sys("open", name.Text());
                return false;
            }
            int r;
            // A signal can interrupt the wait for another holder, which is no reason to give up.
            do
                r = flock(fd, LOCK_EX);
            while (r < 0 && errno == EINTR);
            if (r < 0) {
                e->Sys("lock", name.Text());
                close(fd);
                fd = -1;
                return false;
            }
            struct stat held
            {
            }, current{};
            // Compares the locked file with the one now under the name. Without this, one process
            // could hold a lock on the removed file while another locks its replacement, and both
            // would write.
            if (fstat(fd, &held) == 0 && lstat(name.Text(), &current) == 0 &&
                held.st_dev == current.st_dev && held.st_ino == current.st_ino)
                return true;
            close(fd);
            fd = -1;
        }
    }

    void Release()
    {
        // Without a lock of its own the object must not unlink the name, which may belong to
        // another holder.
        if (fd < 0)
            return;
        // Unlinked while still locked. If the file were closed first, another process could pass
        // the check in Take and then lose its lock file's name to this unlink.
        unlink(name.Text());
        close(fd);
        fd = -1;
    }

private:
    StrBuf name;
    int fd = -1;
};

} // namespace

TicketTable::~TicketTable()
{
    // The array holds untyped pointers, so the items are deleted through Get, which restores their
    // type.
    for (int i = 0; i < items.Count(); ++i)
        delete Get(i);
}

void TicketTable::AddItem(const StrPtr &port, const StrPtr &user, const StrPtr &value)
{
    auto *item = new TicketItem;
    item->port.Set(port);
    item->user.Set(user);
    item->ticket.Set(value);
    *items.New() = item;
}

TicketItem *TicketTable::GetItem(const StrPtr &port, const StrPtr &user)
{
    for (int i = 0; i < items.Count(); ++i) {
        TicketItem *t = Get(i);
        // Ports compare without case in every mode, while users below follow the process-wide case
        // mode.
        if (t->deleted || StrPtr::CCompare(t->port.Text(), port.Text()))
            continue;
        if (IsAnyUser(user) || IsAnyUser(t->user) || !StrPtr::SCompare(t->user.Text(), user.Text()))
            return t;
    }
    return nullptr;
}

void TicketTable::PutItem(const StrPtr &port, const StrPtr &user, const StrPtr &value)
{
    if (TicketItem *t = GetItem(port, user)) {
        t->ticket.Set(value);
        // The entry may have been found through "******" on either side, so it takes over the
        // given user as well as the value.
        t->user.Set(user);
        return;
    }
    AddItem(port, user, value);
}

// Marks the first match and leaves it in the table, so positions and the returned pointer stay
// valid. Later lookups pass it over, and WriteTicketFile leaves it out. Returns null when nothing
// matches.
TicketItem *TicketTable::DeleteItem(const StrPtr &port, const StrPtr &user)
{
    TicketItem *t = GetItem(port, user);
    if (t)
        t->deleted = 1;
    return t;
}

// This also ends the life of the text that GetTicket returned.
Ticket::~Ticket()
{
    delete table;
}

int Ticket::Init()
{
    // A second operation on the same object is turned away here; it would otherwise append the
    // file's entries to the table again.
    if (opened || !path || !path->Length())
        return 1;
    struct stat st
    {
    };
    // A directory is refused, but a failed stat is let through, since the file may not exist yet.
    if (stat(path->Text(), &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    if (!table)
        table = new TicketTable;
    opened = true;
    return 0;
}

void Ticket::ReadTicketFile(Error *e)
{
    int fd = open(path->Text(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file reads as an empty table, which lets the first update create it.
        if (errno != ENOENT)
            e->Sys("open", path->Text());
        return;
    }
    StrBuf text;
    bool ok = ReadAll(fd, text);
    close(fd);
    if (!ok) {
        e->Sys("read", path->Text());
        return;
    }
    // Lines end in LF, CR or CR LF.
    const char *p = text.Text(), *end = text.End();
    StrBuf port, user, value;
    while (p < end) {
        const char *q = p;
        while (q < end && *q != '\n' && *q != '\r')
            q++;
        // Lines that do not parse are skipped, so they are also gone from the file after the next
        // update.
        if (ParseLine(p, q, port, user, value))
            table->AddItem(port, user, value);
        if (q < end && *q == '\r' && q + 1 < end && q[1] == '\n')
            q++;
        p = q + 1;
    }
}

char *Ticket::GetTicket(const StrPtr &port, const StrPtr &user)
{
    if (Init())
        return nullptr;
    Error e;
    ReadTicketFile(&e);
    // A read error and a missing entry both come back as null; the caller cannot tell them apart.
    if (e.Test())
        return nullptr;
    StrBuf key;
    PortKey(port, key);
    TicketItem *t = table->GetItem(key, user);
    return t ? t->ticket.Text() : nullptr;
}

void Ticket::UpdateTicket(const StrPtr &port, const StrPtr &user, const StrPtr &value, int remove,
                          Error *e)
{
    if (Init())
        return;
    StrBuf key;
    PortKey(port, key);
    // Checked before locking, so a refused value leaves the file untouched. A removal writes no
    // new value and needs no check.
    if (!remove && !Writable(key, user, value)) {
        errno = EINVAL;
        e->Sys("update", path->Text());
        return;
    }
    // Held until the function returns, by whichever path, and so until after the rename in
    // WriteTicketFile.
    TicketLock lock(*path);
    if (!lock.Take(e))
        return;
    ReadTicketFile(e);
    // Going on after a failed read would replace the file with an incomplete table. An error
    // already set by the caller stops the update here as well.
    if (e->Test())
        return;
    if (!remove)
        table->PutItem(key, user, value);
    else
        table->DeleteItem(key, user);
    WriteTicketFile(e);
}

void Ticket::List(StrBuf &out)
{
    if (Init())
        return;
    Error e;
    ReadTicketFile(&e);
    if (e.Test())
        return;
    for (int i = 0; i < table->Count(); ++i) {
        TicketItem *t = table->Get(i);
        out << t->port << " (" << t->user << ") " << t->ticket << "\n";
    }
}

void Ticket::ListUser(const StrPtr &user, StrBuf &out)
{
    if (Init())
        return;
    Error e;
    ReadTicketFile(&e);
    if (e.Test())
        return;
    for (int i = 0; i < table->Count(); ++i) {
        TicketItem *t = table->Get(i);
        // Exact equality: neither the case mode nor the "******" wildcard applies, unlike in
        // GetItem.
        if (t->user == user)
            out << t->port << " " << t->ticket << "\n";
    }
}

void Ticket::WriteTicketFile(Error *e)
{
    StrBuf temp;
    // Placed beside the target, because rename cannot cross file systems. mkostemp replaces the
    // X's in place, so temp then holds the real name.
    temp << *path << ".tmpXXXXXX";
    int fd = mkostemp(temp.Text(), O_CLOEXEC); // 0600 from the start
    if (fd < 0) {
        e->Sys("open", temp.Text());
        return;
    }
    StrBuf out;
    for (int i = 0; i < table->Count(); ++i) {
        TicketItem *t = table->Get(i);
        if (!t->deleted)
            out << t->port << "=" << t->user << ":" << t->ticket << "\n";
    }
    bool ok = WriteAll(fd, out.Text(), static_cast<size_t>(out.Length()));
    if (!ok)
        e->Sys("write", temp.Text());
    if (ok && fchmod(fd, S_IRUSR) < 0) {
        e->Sys("chmod", temp.Text());
        ok = false;
    }
    // close comes first in the condition so that it runs even after an earlier failure, whose
    // error is then the one reported.
    if (close(fd) < 0 && ok) {
        e->Sys("close", temp.Text());
        ok = false;
    }
    if (ok && rename(temp.Text(), path->Text()) < 0) {
        e->Sys("rename", path->Text());
        ok = false;
    }
    // After a successful rename the temporary name no longer exists, so there is something to
    // remove only on failure.
    if (!ok)
        unlink(temp.Text());
}
