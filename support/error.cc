// Error: setting messages, streaming their arguments, copying, merging and formatting, and the
// system-error helpers. Message texts are made late, by StrOps::Expand2 over the arguments.
#include "support/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "msgs/msgos.h"
#include "support/errorprivate.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strops.h"

// FmtSeverity uses the severity value itself as the index, with no range check, so the entries
// must keep the order of ErrorSeverity; the two highest share one word.
const char *const Error::severityText[] = {"empty", "info", "warning", "error", "error"};

void ErrorPrivate::Reset()
{
    errorCount = 0;
    errorDict.VClear();
    whichDict = &errorDict;
    fmtSource = isStatic;
    walk = nullptr;
}

// Copies go to a local store first because the current formats may already point into fmtbuf,
// which the assignment overwrites. Only offsets are noted while store grows, since growth may move
// its text; addresses are set once fmtbuf has its final content. Formats "ab" and "c" get offsets
// 0 and 3, each with its NUL.
void ErrorPrivate::RebuildFormats()
{
    StrBuf store;
    int offsets[MaxErrors];
    for (int i = 0; i < errorCount; ++i) {
        offsets[i] = store.Length();
        const char *fmt = ids[i].fmt ? ids[i].fmt : "";
        store.Append(fmt, static_cast<int>(std::strlen(fmt)) + 1);
    }
    fmtbuf = store;
    for (int i = 0; i < errorCount; ++i)
        if (ids[i].fmt)
            ids[i].fmt = fmtbuf.Text() + offsets[i];
    fmtSource = isFmtBuf;
}

// Also runs with other as this error itself, when Snap calls it; the tests against this skip the
// self-assignments, and what remains brings in a caller's dictionary and copies the formats.
void ErrorPrivate::CopyFrom(const ErrorPrivate &other, bool snap)
{
    // The cursor is kept as a distance into the newest format, because the format may move; it is
    // measured before the fields below are overwritten, which in a self-copy are the same fields.
    long walkOffset = -1;
    if (other.walk && other.errorCount > 0 && other.ids[other.errorCount - 1].fmt)
        walkOffset = other.walk - other.ids[other.errorCount - 1].fmt;

    walk = nullptr;
    errorCount = other.errorCount;
    fmtSource = other.fmtSource;

    if (other.whichDict == &other.errorDict) {
        if (&other != this)
            errorDict = other.errorDict;
    } else {
        errorDict.CopyVars(*other.whichDict);
    }
    whichDict = &errorDict;

    if (&other != this)
        for (int i = 0; i < errorCount; ++i)
            ids[i] = other.ids[i];

    // Formats in another error's fmtbuf or in a caller's buffer could vanish before this error
    // does, so they are copied even without snap; static ones only on snap.
    if (fmtSource != isStatic || snap)
        RebuildFormats();

    if (walkOffset >= 0)
        walk = ids[errorCount - 1].fmt + walkOffset;
}

void ErrorPrivate::Merge(const ErrorPrivate *other, int skipDuplicates)
{
    if (!other || other == this || other->errorCount == 0)
        return;

    // Our own arguments may sit in a caller's dictionary; bring them home before the other's
    // join them, or they would be lost when the own dictionary becomes the active one.
    if (whichDict != &errorDict) {
        errorDict.CopyVars(*whichDict);
        whichDict = &errorDict;
    }

    // With 18 messages held and 5 arriving, room becomes 2 and the last three are dropped.
    int room = other->errorCount;
    if (errorCount + room > MaxErrors)
        room = MaxErrors - errorCount;

    int before = errorCount;
    int appended = 0;
    for (int i = 0; i < room; ++i) {
        const ErrorId &id = other->ids[i];
        bool duplicate = false;
        // Formats are compared by address, not by text, and only with the messages held before the
        // merge, so other's own repeats are not filtered.
        for (int j = 0; skipDuplicates && j < before && !duplicate; ++j)
            duplicate = ids[j].code == id.code && ids[j].fmt == id.fmt;
        if (!duplicate)
            ids[errorCount + appended++] = id;
    }

    // One copy of the other's arguments serves every message taken from it.
    if (appended) {
        StrRef name, value;
        for (int i = 0; other->whichDict->VGetVarX(i, name, value); ++i)
            errorDict.SetVar(name, value);
    }
    errorCount += appended;
    // No message is open for arguments after a merge: a later << does nothing until the next Set.
    walk = nullptr;

    if (other->fmtSource != isStatic)
        RebuildFormats();
}

Error::Error(const Error &other) : Error()
{
    *this = other;
}

Error::~Error()
{
    delete ep;
}

Error &Error::operator=(const Error &other)
{
    if (this == &other)
        return *this;
    // An empty source copies only its severity; messages left in ep stay until a later Set resets
    // them.
    severity = other.severity;
    if (severity == E_EMPTY)
        return *this;
    if (!ep)
        ep = new ErrorPrivate;
    genericCode = other.genericCode;
    if (other.ep)
        *ep = *other.ep;
    else
        ep->Reset();
    return *this;
}

Error &Error::Set(const ErrorId &id)
{
    if (!ep)
        ep = new ErrorPrivate;
    // Clear lowers only the severity, so old messages and arguments are dropped here, before the
    // severity is raised and the test would fail.
    if (severity == E_EMPTY)
        ep->Reset();

    // The top four bits of the code hold the severity; the unsigned cast keeps the shift from
    // spreading a sign bit. At equal severity the newer message supplies the generic code.
    int idSeverity = static_cast<int>(static_cast<unsigned>(id.code) >> 28);
    if (idSeverity >= severity) {
        severity = static_cast<ErrorSeverity>(idSeverity);
        genericCode = id.Generic();
    }

    // Once 20 messages are held, each new one replaces the last, in slot 19, so the newest message
    // is kept.
    int slot =
        ep->errorCount < ErrorPrivate::MaxErrors ? ep->errorCount : ErrorPrivate::MaxErrors - 1;
    ep->ids[slot] = id;
    ep->errorCount = slot + 1;
    ep->walk = id.fmt;
    return *this;
}

Error &Error::Set(const ErrorId &id, StrDict *errorDict)
{
    // Set goes first: it creates ep, and on an empty error its reset would clear variables copied
    // earlier.
    Set(id);
    if (errorDict)
        ep->errorDict.CopyVars(*errorDict);
    return *this;
}

// Binds arg to the next placeholder after the cursor, passing over doubled percent signs and
// quoted literals; names beginning with '!' swallow the argument.
void Error::Stream(const StrPtr &arg)
{
    if (!ep || !ep->walk)
        return;

    const char *p = ep->walk;
    for (;;) {
        p = std::strchr(p, '%');
        if (!p) {
            ep->walk = nullptr;
            return;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        // In "%'a'% %b%" the literal is passed by jumping to the percent sign that closes it, and
        // the argument goes to b.
        if (p[1] == '\'') {
            p = std::strchr(p + 2, '%');
            if (!p) {
                ep->walk = nullptr;
                return;
            }
            ++p;
            continue;
        }
        break;
    }

    const char *name = p + 1;
    const char *close = std::strchr(name, '%');
    if (!close)
        return;
    if (*name != '!') {
        StrBuf varName;
        varName.Set(name, static_cast<int>(close - name));
        ep->whichDict->SetVar(varName, arg);
    }
    // For "%op%: %arg%" the first argument sets op and leaves the cursor at the colon, so the
    // second one sets arg.
    ep->walk = close + 1;
}

Error &Error::operator<<(const StrPtr &arg)
{
    Stream(arg);
    return *this;
}

Error &Error::operator<<(const StrPtr *arg)
{
    if (arg)
        Stream(*arg);
    else
        Stream(StrRef("", 0));
    return *this;
}

Error &Error::operator<<(const char *arg)
{
    Stream(StrRef(arg ? arg : ""));
    return *this;
}

Error &Error::operator<<(int arg)
{
    return *this << static_cast<long long>(arg);
}

Error &Error::operator<<(unsigned int arg)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u", arg);
    Stream(StrRef(buf));
    return *this;
}

Error &Error::operator<<(long arg)
{
    return *this << static_cast<long long>(arg);
}

Error &Error::operator<<(long long arg)
{
    char buf[24];
    Stream(StrRef(StrPtr::Itoa64(arg, buf + sizeof buf)));
    return *this;
}

int Error::GetErrorCount() const
{
    return ep ? ep->errorCount : 0;
}

ErrorId *Error::GetId(int i) const
{
    if (!ep || i < 0 || i >= ep->errorCount)
        return nullptr;
    return &ep->ids[i];
}

StrDict *Error::GetDict()
{
    return ep ? ep->whichDict : nullptr;
}

int Error::CheckId(const ErrorId &id) const
{
    if (severity == E_EMPTY || !ep || ep->errorCount == 0)
        return 0;
    return ep->ids[0].UniqueCode() == id.UniqueCode();
}

int Error::CheckIds(const ErrorId &id) const
{
    if (severity == E_EMPTY || !ep)
        return 0;
    for (int i = 0; i < ep->errorCount; ++i)
        if (ep->ids[i].UniqueCode() == id.UniqueCode())
            return 1;
    return 0;
}

void Error::LimitErrorCount()
{
    if (ep && ep->errorCount > 8)
        ep->errorCount = 8;
}

// The table's order decides, not the messages': the first row whose full code, severity included,
// matches any message wins. The result points into map.
const ErrorId *Error::MapError(const ErrorIdMap map[])
{
    if (!ep)
        return nullptr;
    for (; map->incomingError.UniqueCode() != 0; ++map)
        for (int i = 0; i < ep->errorCount; ++i)
            if (ep->ids[i].code == map->incomingError.code)
                return &map->outgoingError;
    return nullptr;
}

void Error::Merge(const Error &other, int skipDuplicates)
{
    if (ep) {
        if (other.severity != E_EMPTY) {
            if (severity == E_EMPTY)
                ep->Reset();
            ep->Merge(other.ep, skipDuplicates);
        }
    } else if (other.ep) {
        ep = new ErrorPrivate;
        *ep = *other.ep;
    }

    if (other.severity >= severity) {
        severity = other.severity;
        genericCode = other.genericCode;
    }
}

void Error::Snap()
{
    if (ep)
        ep->CopyFrom(*ep, true);
}

// Positions count from 1, and -1 formats all, newest first. An informational message is appended
// to buf, any other severity replaces its content, and an empty error leaves buf alone.
void Error::Fmt(int position, StrBuf &buf, int flags) const
{
    if (severity == E_EMPTY)
        return;
    if (severity != E_INFO)
        buf.Clear();
    if (!ep)
        return;

    for (int n = ep->errorCount; n >= 1; --n) {
        if (position != -1 && position != n)
            continue;
        const ErrorId &id = ep->ids[n - 1];

        if (flags & EF_CODE) {
            char num[24];
            buf.Append(StrPtr::Itoa64(id.UniqueCode(), num + sizeof num));
            buf.Append(":");
        }
        if (flags & EF_INDENT)
            buf.Append("\t");

        // The dictionary's look-up result may not survive the expansion's own look-ups.
        StrRef fmt(id.fmt ? id.fmt : "");
        // Replacement names count from 0: the message at position 1 looks for lfmt0.
        if (!(flags & EF_NOXLATE)) {
            char name[24 + 4];
            std::snprintf(name, sizeof name, "lfmt%d", n - 1);
            if (const StrPtr *lfmt = ep->whichDict->GetVar(StrRef(name)))
                fmt = StrRef(lfmt->Text(), lfmt->Length());
        }
        StrOps::Expand2(buf, fmt, *ep->whichDict);

        // Of three messages, the third and second get a newline here; the first, written last,
        // gets one only with EF_NEWLINE.
        if (position == -1 && (n > 1 || (flags & EF_NEWLINE)))
            buf.Append("\n");
    }
}

void Error::Dump(const char *trace)
{
    std::printf("Error %s %p\n", trace, static_cast<void *>(this));
    std::printf("\tSeverity %d (%s)\n", severity, FmtSeverity());
    if (severity == E_EMPTY || !ep)
        return;
    std::printf("\tGeneric %d\n", genericCode);
    std::printf("\tCount %d\n", ep->errorCount);
    for (int i = 0; i < ep->errorCount; ++i) {
        const ErrorId &id = ep->ids[i];
        std::printf("\t\t%d: %d (sub %d sys %d gen %d args %d sev %d code %d)\n", i, id.code,
                    id.SubCode(), id.Subsystem(), id.Generic(), id.ArgCount(), id.Severity(),
                    id.UniqueCode());
        std::printf("\t\t%d: %s\n", i, id.fmt ? id.fmt : "");
    }
    StrRef name, value;
    for (int i = 0; ep->whichDict->VGetVarX(i, name, value); ++i)
        std::printf("\t\t%s = %s\n", name.Text(), value.Text());
}

void Error::Sys(const char *op, const char *arg)
{
    StrBuf text;
    // The text is fetched before Set, whose allocations could change errno.
    StrError(text);
    Set(MsgOs::Sys) << op << arg << text;
}

void Error::Net(const char *op, const char *arg)
{
    Sys(op, arg);
}

void Error::Net2(const char *op, const char *arg)
{
    StrBuf text;
    StrNetError(text);
    Set(MsgOs::Sys2) << op << arg << text;
}

void Error::StrError(StrBuf &buf)
{
    StrError(buf, errno);
}

void Error::StrError(StrBuf &buf, int errorNum)
{
    char text[256];
    // The GNU strerror_r returns the address to use, which may be a fixed string instead of text.
    buf.Set(strerror_r(errorNum, text, sizeof text));
}

void Error::StrNetError(StrBuf &buf)
{
    StrError(buf, errno);
}

int Error::IsSysError()
{
    return errno != 0;
}

int Error::IsNetError()
{
    return errno != 0;
}

int Error::IsSysNetError()
{
    return errno != 0;
}

int Error::GetNetError()
{
    return errno;
}

void Error::SetNetError(int errorNum)
{
    errno = errorNum;
}
