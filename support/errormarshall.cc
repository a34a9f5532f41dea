// Error's marshalled forms: 0 (finished texts, text-packed), 1 (RPC variables code0, fmt0, ...)
// and 2 (formats and arguments, binary-packed). Leans on StrOps packing and Expand2. What
// arrives comes from a peer: every count, offset, length and format end is checked.
#include <cstring>

#include "support/error.h"
#include "support/errorprivate.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/strops.h"
#include "support/strref.h"

namespace {

// Both ends must agree on this name: Marshall2 sends the cursor under it as the last pair, and
// UnMarshall2 takes it out of the dictionary again.
constexpr const char *WalkOffsetVar = "errorMarshall2WalkOffset";

// The result points into num, so the caller's array must outlive it.
StrRef Decimal(long long v, char (&num)[24])
{
    return StrRef(StrPtr::Itoa64(v, num + sizeof num));
}

// FmtSeverity indexes its table with the severity unchecked, so a value from a peer must pass here
// first.
bool KnownSeverity(long long s)
{
    return s >= E_EMPTY && s <= E_FATAL;
}

int CodeSeverity(int code)
{
    return static_cast<int>(static_cast<unsigned>(code) >> 28);
}

bool StartsWith(const StrRef &s, const char *prefix)
{
    int n = static_cast<int>(std::strlen(prefix));
    return s.Length() >= n && std::memcmp(s.Text(), prefix, n) == 0;
}

// The bytes from p up to a NUL or the end.
const char *TextEnd(const char *p, const char *end)
{
    if (p >= end)
        return end;
    const void *nul = std::memchr(p, '\0', end - p);
    return nul ? static_cast<const char *>(nul) : end;
}

} // namespace

void Error::EscapePercents(StrBuf &buf, int offset)
{
    if (offset < 0)
        offset = 0;
    if (offset >= buf.Length())
        return;
    int percents = 0;
    for (int i = offset; i < buf.Length(); i++)
        percents += buf.Text()[i] == '%';
    if (!percents)
        return;

    // Grow, then move the tail up from the back, doubling as we go.
    int oldLen = buf.Length();
    // AppendRoom may move the text, so p is taken after it. For "5%" one byte is added; the
    // percent sign from index 1 goes to 2 and 1, then the 5 stays at 0. The write position never
    // falls below the read position, so no unread byte is lost.
    buf.AppendRoom(percents);
    char *p = buf.Text();
    int to = buf.Length();
    for (int from = oldLen; from-- > offset;) {
        p[--to] = p[from];
        if (p[from] == '%')
            p[--to] = '%';
    }
    buf.NulTerminate();
}

// ---- Form 0

void Error::Marshall0(StrBuf &out) const
{
    int count = ep && severity != E_EMPTY ? ep->errorCount : 0;
    StrOps::PackIntA(out, severity);
    if (severity == E_EMPTY)
        return;
    StrOps::PackIntA(out, genericCode);
    StrOps::PackIntA(out, count);

    StrBuf block;
    for (int i = 0; i < count; i++) {
        int offset = block.Length();
        const ErrorId &id = ep->ids[i];
        StrOps::Expand2(block, StrRef(id.fmt ? id.fmt : ""), *ep->whichDict);
        // The receiver treats a percent sign as a placeholder, so finished text escapes it: "50%
        // done" travels as "50%% done" and UnMarshall0 reads the pair as one sign.
        EscapePercents(block, offset);
        block.Append("", 1);
        // Clears bits 24 to 27 and leaves the rest: 0x36260001 is sent as 0x30260001.
        StrOps::PackIntA(out, id.code & ~0x0F000000);
        StrOps::PackIntA(out, offset);
    }
    StrOps::PackStringA(out, block);
}

// Leaves an empty error when the severity is unknown or no message could be kept. The formats
// built here are the error's own, so in may go away afterwards.
void Error::UnMarshall0(const StrPtr &in)
{
    if (!ep)
        ep = new ErrorPrivate;
    ep->Reset();
    severity = E_EMPTY;
    genericCode = 0;

    StrRef r(in.Text(), in.Length());
    int sev = StrOps::UnpackIntA(r);
    if (sev == E_EMPTY || !KnownSeverity(sev))
        return;
    int generic = StrOps::UnpackIntA(r);
    int count = StrOps::UnpackIntA(r);

    int offsets[ErrorPrivate::MaxErrors];
    int kept = 0;
    // The loop also ends when the data does, so a huge count costs no more than the input holds.
    // Offsets beyond the 20th are read but not kept, which leaves r at the string block.
    for (int i = 0; i < count && r.Length() > 0; i++) {
        StrOps::UnpackIntA(r); // the code: not carried over
        int offset = StrOps::UnpackIntA(r);
        if (kept < ErrorPrivate::MaxErrors)
            offsets[kept++] = offset;
    }

    StrRef block;
    StrOps::UnpackStringA(r, block);
    const char *base = block.Text();
    const char *end = base + block.Length();

    // Each message's text, with its placeholders filled from the strings that follow it.
    int starts[ErrorPrivate::MaxErrors];
    // store is fmtbuf itself and may move as it grows, so starts holds offsets until every text is
    // in.
    StrBuf &store = ep->fmtbuf;
    store.Clear();
    for (int i = 0; i < kept; i++) {
        starts[i] = store.Length();
        // An offset outside the block gives an empty text.
        const char *p = offsets[i] >= 0 && offsets[i] < block.Length() ? base + offsets[i] : end;
        const char *stop = TextEnd(p, end);
        const char *arg = stop < end ? stop + 1 : end;
        while (p < stop) {
            const char *pct = static_cast<const char *>(std::memchr(p, '%', stop - p));
            if (!pct) {
                store.Append(p, static_cast<unsigned>(stop - p));
                break;
            }
            store.Append(p, static_cast<unsigned>(pct - p));
            if (pct + 1 < stop && pct[1] == '%') {
                store.Append("%", 1);
                p = pct + 2;
            } else if (pct + 1 < stop && arg < end) {
                // A percent sign and the character after it stand for the next string: the text "a
                // %s b" followed by the string "x" becomes "a x b". With no string left, the
                // branch below keeps the rest as it is.
                const char *argEnd = TextEnd(arg, end);
                store.Append(arg, static_cast<unsigned>(argEnd - arg));
                arg = argEnd < end ? argEnd + 1 : end;
                p = pct + 2;
            } else {
                store.Append(pct, static_cast<unsigned>(stop - pct));
                break;
            }
        }
        // Fmt will run this text through Expand2 as a format, so percent signs, including those
        // from inserted strings, must be doubled again.
        EscapePercents(store, starts[i]);
        store.Append("", 1);
    }

    // All messages share one code made of the overall severity and generic code, with zero low
    // bits: severity 3 and generic 0x26 give 0x30260000.
    int code = static_cast<int>((static_cast<unsigned>(sev) << 28) |
                                (static_cast<unsigned>(generic & 0xFF) << 16));
    for (int i = 0; i < kept; i++) {
        ep->ids[i].code = code;
        ep->ids[i].fmt = store.Text() + starts[i];
    }
    ep->errorCount = kept;
    ep->fmtSource = ErrorPrivate::isFmtBuf;
    if (kept) {
        severity = static_cast<ErrorSeverity>(sev);
        genericCode = generic & 0xFF;
    }
}

// ---- Form 1

void Error::Marshall1(StrDict &out, int raw) const
{
    if (!ep || severity == E_EMPTY)
        return;
    for (int i = 0; i < ep->errorCount; i++) {
        const ErrorId &id = ep->ids[i];
        char num[24];
        out.SetVar(StrRef("code"), i, Decimal(id.code, num));
        StrRef fmt(id.fmt ? id.fmt : "");
        if (raw) {
            out.SetVar(StrRef("fmt"), i, fmt);
        } else {
            StrBuf plain;
            StrOps::RmUniquote(plain, fmt);
            out.SetVar(StrRef("fmt"), i, plain);
        }
    }

    StrRef var, val;
    for (int i = 0; ep->whichDict->VGetVarX(i, var, val); i++) {
        // An argument named code0 or fmt0 would collide with the message variables set above, so
        // names with those prefixes are left out.
        if ((var.Length() == 4 && StartsWith(var, "func")) || StartsWith(var, "code") ||
            StartsWith(var, "fmt"))
            continue;
        out.SetVar(var, val);
    }
}

// Leaves no cursor, so a later << binds nothing until Set adds a message.
void Error::UnMarshall1(StrDict &in)
{
    if (!ep)
        ep = new ErrorPrivate;
    ep->Reset();
    severity = E_EMPTY;
    genericCode = 0;
    ep->whichDict = &in;
    ep->fmtSource = ErrorPrivate::isShared;

    int n = 0;
    // i follows the numbering of the variables and n the kept messages: if code1 has an unknown
    // severity, code2 lands in slot 1. The first missing code or fmt ends the list.
    for (int i = 0; n < ErrorPrivate::MaxErrors; i++) {
        StrPtr *code = in.GetVar(StrRef("code"), i);
        if (!code)
            break;
        int value = static_cast<int>(static_cast<unsigned long long>(StrPtr::Atoi64(code->Text())));
        StrPtr *fmt = in.GetVar(StrRef("fmt"), i);
        if (!fmt)
            break;
        // A severity this side does not know cannot be reported; the message is dropped.
        int sev = CodeSeverity(value);
        if (!KnownSeverity(sev))
            continue;
        ep->ids[n].code = value;
        ep->ids[n].fmt = fmt->Text();
        n++;
        if (sev >= severity) {
            severity = static_cast<ErrorSeverity>(sev);
            genericCode = (value >> 16) & 0xFF;
        }
    }
    ep->errorCount = n;
}

// ---- Form 2

void Error::Marshall2(StrBuf &out) const
{
    StrOps::PackInt(out, severity);
    if (severity == E_EMPTY)
        return;
    int count = ep ? ep->errorCount : 0;
    StrOps::PackInt(out, genericCode);
    StrOps::PackInt(out, count);
    for (int i = 0; i < count; i++) {
        const ErrorId &id = ep->ids[i];
        StrOps::PackInt(out, id.code);
        StrOps::PackString(out, StrRef(id.fmt ? id.fmt : ""));
        // The extra NUL lets UnMarshall2 use the format in place as a C string.
        out.Append("", 1);
    }
    if (!ep)
        return;

    StrRef var, val;
    for (int i = 0; ep->whichDict->VGetVarX(i, var, val); i++) {
        StrOps::PackString(out, var);
        StrOps::PackString(out, val);
    }
    // The cursor goes last, as the dictionary's newest variable would; writing it here rather
    // than setting it leaves a full dictionary untouched.
    if (ep->walk && count > 0 && ep->ids[count - 1].fmt) {
        char num[24];
        StrOps::PackString(out, StrRef(WalkOffsetVar));
        StrOps::PackString(out, Decimal(ep->walk - ep->ids[count - 1].fmt, num));
    }
}

void Error::UnMarshall2(const StrPtr &in)
{
    if (!ep)
        ep = new ErrorPrivate;
    ep->Reset();
    severity = E_EMPTY;
    genericCode = 0;
    ep->fmtSource = ErrorPrivate::isShared;

    StrRef r(in.Text(), in.Length());
    int sev = StrOps::UnpackInt(r);
    if (sev == E_EMPTY || !KnownSeverity(sev))
        return;
    severity = static_cast<ErrorSeverity>(sev);
    genericCode = StrOps::UnpackInt(r);
    int count = StrOps::UnpackInt(r);
    // The count bounds the copied array and ids, so it is held to 0 through 20 before use.
    if (count < 0)
        count = 0;
    if (count > ErrorPrivate::MaxErrors)
        count = ErrorPrivate::MaxErrors;

    // A format is used in place when the data ends it with its NUL; one that runs to the end
    // of the data is copied, so that nothing reads past it.
    int copied[ErrorPrivate::MaxErrors];
    ep->fmtbuf.Clear();
    for (int i = 0; i < count; i++) {
        ep->ids[i].code = StrOps::UnpackInt(r);
        StrRef fmt;
        StrOps::UnpackString(r, fmt);
        copied[i] = -1;
        if (r.Length() > 0 && r.Text()[0] == '\0') {
            ep->ids[i].fmt = fmt.Text();
        } else {
            copied[i] = ep->fmtbuf.Length();
            ep->fmtbuf.Append(fmt.Text(), static_cast<unsigned>(fmt.Length()));
            ep->fmtbuf.Append("", 1);
        }
        if (r.Length() > 0)
            r.Set(r.Text() + 1, r.Length() - 1);
    }
    // fmtbuf no longer grows, so addresses into it can now be stored.
    for (int i = 0; i < count; i++) {
        if (copied[i] >= 0)
            ep->ids[i].fmt = ep->fmtbuf.Text() + copied[i];
    }
    ep->errorCount = count;

    while (r.Length() > 0) {
        int before = r.Length();
        StrRef var, val;
        StrOps::UnpackString(r, var);
        StrOps::UnpackString(r, val);
        if (r.Length() == before)
            break; // too short for another pair
        ep->whichDict->SetVar(var, val);
    }

    StrRef walkVar(WalkOffsetVar);
    if (StrPtr *offset = ep->whichDict->GetVar(walkVar)) {
        long long v = -1;
        // At most nine digits are accepted, so v cannot overflow; "12x" goes 1, 12, -1 and is
        // refused.
        if (offset->Length() > 0 && offset->Length() < 10) {
            v = 0;
            for (int i = 0; i < offset->Length() && v >= 0; i++) {
                char c = offset->Text()[i];
                v = c >= '0' && c <= '9' ? v * 10 + (c - '0') : -1;
            }
        }
        if (count > 0) {
            const char *newest = ep->ids[count - 1].fmt;
            // The cursor must land on a character of the newest format; an offset equal to its
            // length is refused and the cursor stays null.
            if (v >= 0 && v < static_cast<long long>(std::strlen(newest)))
                ep->walk = newest + v;
        }
        // Removed so that it is not listed or sent on as one of the error's arguments.
        ep->whichDict->RemoveVar(walkVar);
    }
}
