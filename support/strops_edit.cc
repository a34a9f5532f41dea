// StrOps: case changes, indenting, byte and substring replacement, line-end edits, the debug
// dump, and the rewriting of message formats (indexed variables, unwrapped literals).
#include "support/strops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgs/msgdm.h"
#include "support/error.h"
#include "support/fatalfault.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace {

// Input and output of a rewrite may not be one object: the output is cleared first. Misuse is
// a programming fault, reported and fatal.
void CheckDistinct(const StrBuf &o, const StrPtr &i, const char *what)
{
    // Compares the identity of the objects, not their bytes. A caller must also not pass a
    // separate StrPtr that points into o's buffer, because the check does not notice it.
    if (static_cast<const StrPtr *>(&o) != &i)
        return;
    Error e;
    e.Set(MsgDm::DevErr) << what;
    FatalFault::Abort(&e);
}

// The end of a quoted literal %'text'% whose opening percent sign is at p: the quote of the
// closing "'%", searched from two characters after p; null when there is none before end.
const char *LiteralEnd(const char *p, const char *end)
{
    for (const char *q = p + 2; q + 1 < end; q++) {
        if (q[0] == '\'' && q[1] == '%')
            return q;
    }
    return nullptr;
}

// Bounded by end rather than by a NUL, so it works on a slice of a format. p must not be beyond
// end.
const char *FindPercent(const char *p, const char *end)
{
    return static_cast<const char *>(std::memchr(p, '%', end - p));
}

} // namespace

// Changes the ASCII letters in place, whatever the locale; bytes of 0x80 and up stay as they are,
// so UTF-8 text survives. Goes by the length, so an embedded NUL does not stop it.
void StrOps::Lower(StrBuf &o)
{
    char *p = o.Text();
    for (int i = 0; i < o.Length(); i++) {
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
    }
}

void StrOps::Upper(StrBuf &o)
{
    char *p = o.Text();
    for (int i = 0; i < o.Length(); i++) {
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
    }
}

void StrOps::Caps(StrBuf &o)
{
    char *p = o.Text();
    if (o.Length() > 0 && p[0] >= 'a' && p[0] <= 'z')
        p[0] = static_cast<char>(p[0] - 'a' + 'A');
}

// Appends to o without clearing it. Each line gets a tab in front and a newline behind, also a
// last line that had none: "a\nb" becomes "\ta\n\tb\n". An empty buf adds nothing. buf must not be
// o, which grows while buf is being read.
void StrOps::Indent(StrBuf &o, const StrPtr &buf)
{
    const char *p = buf.Text();
    const char *end = p + buf.Length();
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *stop = nl ? nl : end;
        o.Append("\t", 1);
        o.Append(p, static_cast<unsigned>(stop - p));
        o.Append("\n", 1);
        p = nl ? nl + 1 : end;
    }
}

// Works in place up to the first NUL, so the text must be writable and terminated.
void StrOps::Sub(StrPtr &string, char target, char replacement)
{
    for (char *p = string.Text(); *p; p++) {
        if (*p == target)
            *p = replacement;
    }
}

// Goes left to right without overlaps and does not search the replacement again: "aaa" with "aa"
// replaced by "b" gives "ba".
void StrOps::Replace(StrBuf &o, const StrPtr &i, const StrPtr &find, const StrPtr &repl)
{
    CheckDistinct(o, i, "StrOps::Replace() input and output are the same!");
    o.Clear();
    const char *p = i.Text();
    const char *end = p + i.Length();
    int flen = find.Length();
    // An empty needle would match at p without moving it on, and the loop below would not end; the
    // input is copied unchanged instead.
    if (flen == 0) {
        o.Append(p, static_cast<unsigned>(i.Length()));
        return;
    }
    while (end - p >= flen) {
        const char *hit = static_cast<const char *>(memmem(p, end - p, find.Text(), flen));
        if (!hit)
            break;
        o.Append(p, static_cast<unsigned>(hit - p));
        o.Append(&repl);
        p = hit + flen;
    }
    o.Append(p, static_cast<unsigned>(end - p));
}

// Turns each "*" into "...". One that follows a dot also gets a numbered "%%1" in between, which
// keeps the literal dot apart from the three new ones: "a*.*" becomes "a....%%1...".
void StrOps::ReplaceWild(StrBuf &o, const StrPtr &i)
{
    CheckDistinct(o, i, "StrOps::ReplaceWild() input and output are the same!");
    o.Clear();
    const char *p = i.Text();
    int digit = 0;
    for (int k = 0; k < i.Length(); k++) {
        if (p[k] != '*') {
            o.Append(p + k, 1);
            continue;
        }
        if (k > 0 && p[k - 1] == '.') {
            // Cycles through 1 to 9, so the position stays a single digit: 0 gives 1, 8 gives 9,
            // and 9 gives 1 again.
            digit = digit % 9 + 1;
            char pos[3] = {'%', '%', static_cast<char>('0' + digit)};
            o.Append(pos, 3);
        }
        o.Append("...", 3);
    }
}

// Removes one line end at most, be it LF, CRLF or a lone CR: "a\r\n" becomes "a", but "a\n\n"
// keeps its first newline.
void StrOps::StripNewline(StrBuf &o)
{
    int len = o.Length();
    const char *p = o.Text();
    if (len > 0 && p[len - 1] == '\n') {
        len--;
        if (len > 0 && p[len - 1] == '\r')
            len--;
    } else if (len > 0 && p[len - 1] == '\r') {
        len--;
    }
    o.SetLength(len);
    o.NulTerminate();
}

// Does not look for a carriage return already there, so "\r\n" becomes "\r\r\n". The two buffers
// must differ, since out is cleared before in is read.
void StrOps::LFtoCRLF(const StrBuf *in, StrBuf *out)
{
    out->Clear();
    const char *p = in->Text();
    for (int k = 0; k < in->Length(); k++) {
        if (p[k] == '\n')
            out->Append("\r", 1);
        out->Append(p + k, 1);
    }
}

// Shows printable ASCII as itself and other bytes as hexadecimal in angle brackets, so a newline
// appears as <0a>. A literal "<" is not marked, so the output cannot be reliably turned back into
// bytes.
void StrOps::Dump(const StrPtr &o)
{
    StrBuf line;
    const unsigned char *p = o.UText();
    for (int k = 0; k < o.Length(); k++) {
        char hex[8];
        if (p[k] >= 0x20 && p[k] < 0x7F)
            std::snprintf(hex, sizeof hex, "%c", p[k]);
        else
            std::snprintf(hex, sizeof hex, "<%02x>", p[k]);
        line.Append(hex);
    }
    zvdebug.printf("%s\n", line.Text());
}

// Appends the format to o with index added to each variable name: with 3, "%file% %'raw'%" becomes
// "%file3% raw". "%%" comes out as a single "%", unlike in RmUniquote, which keeps both.
void StrOps::AddIndex(StrBuf &o, const StrPtr &format, int index)
{
    char digits[24];
    // The number is built inside digits and num points into it, so digits has to stay in scope for
    // the whole loop.
    const char *num = StrPtr::Itoa(index, digits + sizeof digits);
    const char *p = format.Text();
    const char *end = p + format.Length();
    while (p < end) {
        const char *pct = FindPercent(p, end);
        if (!pct) {
            o.Append(p, static_cast<unsigned>(end - p));
            return;
        }
        o.Append(p, static_cast<unsigned>(pct - p));
        if (pct + 1 < end && pct[1] == '%') {
            o.Append("%", 1);
            p = pct + 2;
            continue;
        }
        if (pct + 1 < end && pct[1] == '\'') {
            const char *q = LiteralEnd(pct, end);
            if (!q) {
                o.Append(pct, static_cast<unsigned>(end - pct));
                return;
            }
            o.Append(pct + 2, static_cast<unsigned>(q - pct - 2));
            p = q + 2;
            continue;
        }
        // Percent signs pair up from the left. One without a partner cannot open a variable, so it
        // and the rest are copied unchanged: "%a%b%" with 3 gives "%a3%b%".
        const char *close = pct + 1 < end ? FindPercent(pct + 1, end) : nullptr;
        if (!close) {
            o.Append(pct, static_cast<unsigned>(end - pct));
            return;
        }
        o.Append(pct, static_cast<unsigned>(close - pct));
        o.Append(num);
        o.Append("%", 1);
        p = close + 1;
    }
}

// Appends the format to o with the wrapping of %'text'% taken off; variables and "%%" stay as
// written, so the result is still a format: "%'a'% %b% %%" becomes "a %b% %%".
void StrOps::RmUniquote(StrBuf &o, const StrPtr &format)
{
    const char *p = format.Text();
    const char *end = p + format.Length();
    while (p < end) {
        const char *pct = FindPercent(p, end);
        if (!pct) {
            o.Append(p, static_cast<unsigned>(end - p));
            return;
        }
        o.Append(p, static_cast<unsigned>(pct - p));
        if (pct + 1 < end && pct[1] == '%') {
            o.Append("%%", 2);
            p = pct + 2;
            continue;
        }
        if (pct + 1 < end && pct[1] == '\'') {
            const char *q = LiteralEnd(pct, end);
            if (!q) {
                o.Append(pct, static_cast<unsigned>(end - pct));
                return;
            }
            // Copies what lies between the quotes: for "%'ab'%" at offset 0, q is at 4, so 4 - 0 -
            // 2 = 2 bytes are taken and reading resumes at 6.
            o.Append(pct + 2, static_cast<unsigned>(q - pct - 2));
            p = q + 2;
            continue;
        }
        const char *close = pct + 1 < end ? FindPercent(pct + 1, end) : nullptr;
        if (!close) {
            o.Append(pct, static_cast<unsigned>(end - pct));
            return;
        }
        o.Append(pct, static_cast<unsigned>(close + 1 - pct));
        p = close + 1;
    }
}
