// StrOps: the expanders of message formats and of plain %name% texts over a StrDict.
// Malformed formats are copied through as far as they cannot be parsed.
#include "support/strops.h"

#include <cstring>

#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Fills the variables of a dictionary into a text in one pass from left to right. In both
// expanders s marks the first character not yet handled; each round finds the next percent sign,
// deals with what it opens and moves s past it. Expand2 knows the message syntax and writes
// through a capped output, while Expand handles plain names without a cap. Values are appended as
// they are and not scanned again, so a percent sign inside a value stays literal.
const char *FindChar(const char *from, const char *end, char c)
{
    return from < end ? static_cast<const char *>(std::memchr(from, c, end - from)) : nullptr;
}

void AppendRange(StrBuf &out, const char *from, const char *to)
{
    if (to > from)
        out.Append(from, static_cast<int>(to - from));
}

// What one message format appends, up to MessageTextLimit bytes and then the cut mark: a format
// that repeats a large argument must not multiply it without end.
class CappedOut
{
public:
    // The limit counts what this message adds, not what out already holds.
    explicit CappedOut(StrBuf &out) : out(out), left(StrOps::MessageTextLimit) {}

    // Zero left is not full: a message of exactly the limit gets no cut mark. Only a cut sets left
    // to -1, which also keeps the mark from being added twice.
    bool Full() const { return left < 0; }
    void Range(const char *from, const char *to)
    {
        if (to > from)
            Append(from, static_cast<int>(to - from));
    }
    void Append(const char *text, int length)
    {
        if (left < 0)
            return;
        if (length <= left) {
            out.Append(text, length);
            left -= length;
            return;
        }
        // Not inside a UTF-8 sequence: the text stays decodable.
        int keep = left;
        // text[keep] is the first byte dropped; while it is a continuation byte, the cut moves
        // back, at most 3 bytes since a sequence has at most 4. With 5 left and "abcd" followed by
        // a three-byte character, keep goes from 5 to 4 and the whole character is dropped.
        for (int back = 0; back < 3 && keep > 0 && (text[keep] & 0xC0) == 0x80; ++back)
            --keep;
        out.Append(text, keep);
        out.Append(StrOps::MessageCutMark);
        left = -1;
    }

private:
    StrBuf &out;
    int left;
};

} // namespace

void StrOps::Expand2(StrBuf &out, const StrPtr &format, StrDict &dict)
{
    // Only the first 63 characters of a name count.
    constexpr int MaxName = 63;

    const char *s = format.Text();
    const char *end = s + format.Length();
    CappedOut capped(out);
    for (;;) {
        if (capped.Full())
            return;
        const char *open = FindChar(s, end, '%');
        if (!open) {
            capped.Range(s, end);
            return;
        }

        if (open + 1 < end && open[1] == '\'') {
            const char *quote = nullptr;
            // Only a quote directly followed by a percent sign ends the literal, so %'50%'% gives
            // 50%.
            for (const char *q = open + 2; q + 1 < end; ++q)
                if (q[0] == '\'' && q[1] == '%') {
                    quote = q;
                    break;
                }
            if (!quote) {
                capped.Range(s, end);
                return;
            }
            capped.Range(s, open);
            capped.Range(open + 2, quote);
            s = quote + 2;
            continue;
        }

        const char *close = FindChar(open + 1, end, '%');
        if (!close) {
            capped.Range(s, end);
            return;
        }
        if (close == open + 1) {
            // The range includes the first percent sign and stops before the second: "a%%b" gives
            // "a%" and goes on at "b".
            capped.Range(s, close);
            s = close + 1;
            continue;
        }

        char name[MaxName + 1];
        int nameLength = static_cast<int>(close - open - 1);
        // The cut affects the lookup alone; s still moves past the full name.
        if (nameLength > MaxName)
            nameLength = MaxName;
        std::memcpy(name, open + 1, nameLength);
        name[nameLength] = '\0';
        const StrPtr *found = dict.GetVar(StrRef(name, nameLength));
        StrRef value;
        if (found)
            value = StrRef(found->Text(), found->Length());

        // Groups do not nest: the first '[' since s opens one and the first ']' after the variable
        // closes it. "in [at %p%|none]" gives "in at x" when p is "x" and "in none" when p is
        // unset or empty.
        const char *bracket = FindChar(s, open, '[');
        if (bracket) {
            const char *shut = FindChar(close + 1, end, ']');
            if (!shut) {
                capped.Range(s, end);
                return;
            }
            capped.Range(s, bracket);
            // Searched after the variable, so a '|' before it is ordinary text. The text on either
            // side is copied raw, and a second %name% in the group is not expanded.
            const char *bar = FindChar(close + 1, shut, '|');
            if (found && value.Length()) {
                capped.Range(bracket + 1, open);
                capped.Append(value.Text(), value.Length());
                capped.Range(close + 1, bar ? bar : shut);
            } else if (bar) {
                capped.Range(bar + 1, shut);
            }
            s = shut + 1;
            continue;
        }

        capped.Range(s, open);
        if (found)
            capped.Append(value.Text(), value.Length());
        s = close + 1;
    }
}

void StrOps::Expand(StrBuf &out, const StrPtr &text, StrDict &dict, StrDict *missing)
{
    const char *s = text.Text();
    const char *end = s + text.Length();
    for (;;) {
        const char *open = FindChar(s, end, '%');
        if (!open) {
            AppendRange(out, s, end);
            return;
        }
        AppendRange(out, s, open);

        const char *close = FindChar(open + 1, end, '%');
        if (!close) {
            AppendRange(out, open + 1, end);
            return;
        }
        if (close == open + 1) {
            out.Append("%");
        } else {
            StrBuf name;
            name.Set(open + 1, static_cast<int>(close - open - 1));
            if (const StrPtr *value = dict.GetVar(name)) {
                out.Append(value->Text(), value->Length());
            } else {
                // Both percent signs are kept: with a set to 1 and b unknown, "%a%-%b%" gives
                // "1-%b%", and missing receives b.
                AppendRange(out, open, close + 1);
                if (missing)
                    missing->SetVar(name, StrRef("", 0));
            }
        }
        s = close + 1;
    }
}
