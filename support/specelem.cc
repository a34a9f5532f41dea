// SpecElem: the field words, the definition-string slice of one field, value checks and presets.
// Leans on StrBuf, Error and the MsgDb field messages.
#include "support/specelem.h"

#include <cstring>

#include "msgs/msgdb.h"
#include "support/error.h"

// The position of a word is its enum value: the setters cast the index found here straight to the
// enum. A new or moved word therefore needs the same change in the enum, and the closing null must
// stay last because the searches stop on it.
const char *const SpecTypes[] = {"word", "wlist", "select", "line", "llist",
                                 "date", "text",  "bulk",   nullptr};
const char *const SpecOpts[] = {"optional", "default", "required", "once",
                                "always",   "key",     "empty",    nullptr};
const char *const SpecFmts[] = {"normal", "L", "R", "I", "C", nullptr};
const char *const SpecOpens[] = {"none", "isolate", "propagate", nullptr};

namespace {

// The value of an exact word of a table, or -1.
int Lookup(const char *const table[], const char *word)
{
    for (int i = 0; table[i]; ++i)
        if (!std::strcmp(table[i], word))
            return i;
    return -1;
}

// Walks up to the null instead of indexing, so a value of 9 in a table of eight words runs out the
// loop and never reads past the array.
const char *Word(const char *const table[], int value)
{
    for (int i = 0; table[i]; ++i)
        if (i == value)
            return table[i];
    return "";
}

// A null e drops the message, which lets Decode ignore an unknown format word by passing none.
void Report(Error *e, const ErrorId &id, const char *word, const StrPtr &tag)
{
    if (e)
        e->Set(id) << word << tag;
}

} // namespace

const char *SpecElem::FmtType() const
{
    return Word(SpecTypes, type);
}
const char *SpecElem::FmtOpt() const
{
    return Word(SpecOpts, opt);
}
const char *SpecElem::FmtFmt() const
{
    return Word(SpecFmts, fmt);
}
const char *SpecElem::FmtOpen() const
{
    return Word(SpecOpens, open);
}

void SpecElem::SetType(const char *word, Error *e)
{
    int v = Lookup(SpecTypes, word);
    if (v < 0)
        return Report(e, MsgDb::FieldTypeBad, word, tag);
    type = static_cast<SpecType>(v);
}

void SpecElem::SetOpt(const char *word, Error *e)
{
    int v = Lookup(SpecOpts, word);
    if (v < 0)
        return Report(e, MsgDb::FieldOptBad, word, tag);
    opt = static_cast<SpecOpt>(v);
}

void SpecElem::SetOpen(const char *word, Error *e)
{
    int v = Lookup(SpecOpens, word);
    if (v < 0)
        return Report(e, MsgDb::FieldOptBad, word, tag);
    open = static_cast<SpecOpen>(v);
}

void SpecElem::SetFmt(const char *word, Error *e)
{
    int v = Lookup(SpecFmts, word);
    if (v < 0)
        return Report(e, MsgDb::FieldTypeBad, word, tag);
    fmt = static_cast<SpecFmt>(v);
}

bool SpecElem::Compare(const SpecElem &other) const
{
    // A field with code 0 is matched by its fixed text alone; with any other code, both tag and
    // code must agree. True means "different", so a mismatch ends the comparison at once.
    if (code == 0 ? fixed != other.fixed : (tag != other.tag || code != other.code))
        return true;
    // Format, presets, length, maxwords and seq are left out, so fields differing only in those
    // count as the same.
    return type != other.type || opt != other.opt || words != other.words ||
           values != other.values || open != other.open;
}

// Writes just what differs from a new element's defaults, so the text must be decoded into a fresh
// SpecElem. A required select field "Status" whose code equals position becomes
// "Status;type:select;opt:required;rq;;".
void SpecElem::Encode(StrBuf *out, int position) const
{
    StrBuf &o = *out;
    o << tag;
    // Decode leaves code untouched when this item is absent, so whoever decodes has to supply the
    // position.
    if (code != position)
        o << ";code:" << code;
    if (type != SDT_WORD)
        o << ";type:" << FmtType();
    // Key and empty fields get no opt item; the flags below carry them, "rq" with "ro" for a key
    // and "z" for empty.
    if (opt == SDO_DEFAULT || opt == SDO_REQUIRED || opt == SDO_ONCE || opt == SDO_ALWAYS)
        o << ";opt:" << FmtOpt();
    if (fmt != SDF_NORMAL)
        o << ";fmt:" << FmtFmt();
    if (open != SDO_NOTOPEN)
        o << ";open:" << FmtOpen();
    if (IsWords()) {
        if (words != 1)
            o << ";words:" << static_cast<int>(words);
        if (maxwords != 0)
            o << ";maxwords:" << static_cast<int>(maxwords);
    }
    if (opt == SDO_REQUIRED || opt == SDO_KEY || opt == SDO_EMPTY)
        o << ";rq";
    if (opt == SDO_ONCE || opt == SDO_ALWAYS || opt == SDO_KEY)
        o << ";ro";
    if (opt == SDO_EMPTY)
        o << ";z";
    if (seq)
        o << ";seq:" << seq;
    if (len)
        o << ";len:" << static_cast<int>(len);
    if (presets.Length())
        o << ";pre:" << presets;
    if (values.Length())
        o << ";val:" << values;
    if (fixed.Length())
        o << ";fixed:" << fixed;
    // The first ';' ends the last item and the second forms the empty item on which Decode stops.
    o << ";;";
}

void SpecElem::Decode(StrRef *cursor, Error *e)
{
    char *p = cursor->Text();
    char *end = cursor->End();

    // Cuts the next piece off at its ';' (overwritten) and returns where the piece ends.
    auto next = [&](char *from) {
        // The search is bounded by end, so a last piece without a ';' runs to the end of the text,
        // and nothing is written there.
        char *semi = static_cast<char *>(std::memchr(from, ';', end - from));
        if (!semi)
            return end;
        *semi = 0;
        return semi;
    };

    char *stop = next(p);
    tag.Set(p, static_cast<unsigned>(stop - p));
    p = stop < end ? stop + 1 : end;

    bool rq = false, ro = false, z = false;
    while (p < end) {
        stop = next(p);
        char *item = p;
        p = stop < end ? stop + 1 : end;
        // An empty item closes the field. p has already moved past its ';', so for "A;rq;;B;;" the
        // cursor is left at "B;;", ready for the next element.
        if (stop == item)
            break;

        // Splits at the first colon of this item only; later colons stay in the value, so
        // "pre:a:b" gives key "pre" and value "a:b".
        char *colon = static_cast<char *>(std::memchr(item, ':', stop - item));
        if (colon)
            *colon = 0;
        StrBuf key;
        key.Set(item, static_cast<unsigned>((colon ? colon : stop) - item));
        StrBuf text;
        if (colon)
            text.Set(colon + 1, static_cast<unsigned>(stop - colon - 1));
        const char *value = text.Text();

        // A key that matches no branch is skipped without an error. The flags are only noted here,
        // since their meaning depends on the opt item and on each other, whatever their order.
        if (key == "code")
            code = static_cast<int>(StrPtr::Atoi64(value));
        else if (key == "words")
            words = static_cast<signed char>(StrPtr::Atoi64(value));
        else if (key == "maxwords")
            maxwords = static_cast<signed char>(StrPtr::Atoi64(value));
        else if (key == "len")
            len = static_cast<short>(StrPtr::Atoi64(value));
        else if (key == "seq")
            seq = static_cast<int>(StrPtr::Atoi64(value));
        else if (key == "type")
            SetType(value, e);
        else if (key == "opt")
            SetOpt(value, e);
        else if (key == "open")
            SetOpen(value, e);
        else if (key == "fmt")
            SetFmt(value, nullptr);
        else if (key == "pre")
            presets.Set(value);
        else if (key == "val")
            values.Set(value);
        else if (key == "fixed")
            fixed.Set(value);
        else if (key == "rq")
            rq = true;
        else if (key == "ro")
            ro = true;
        else if (key == "z")
            z = true;

        // After an error the remaining items are not read, but the cursor still moves past the
        // item that failed.
        if (e && e->Test())
            break;
    }
    cursor->Set(p, static_cast<int>(end - p));

    // "z" wins over everything. With no explicit option the flags decide: both give key, "rq"
    // alone required, "ro" alone always. An explicit option otherwise stands, so "opt:once;ro"
    // stays once; just required is raised to key by "ro".
    if (z)
        opt = SDO_EMPTY;
    else if (opt == SDO_OPTIONAL)
        opt = rq && ro ? SDO_KEY : rq ? SDO_REQUIRED : ro ? SDO_ALWAYS : SDO_OPTIONAL;
    else if (opt == SDO_REQUIRED && ro)
        opt = SDO_KEY;
}

bool SpecElem::CheckValue(StrBuf &value) const
{
    // Fields of other types, and select fields with no list, accept any value unchanged.
    if (type != SDT_SELECT || !values.Length())
        return true;
    const char *p = values.Text();
    const char *end = values.End();
    // The bound is <= so that an empty item after a trailing '/' is tried too; after the last item
    // p becomes end + 1 and the loop ends.
    while (p <= end) {
        const char *slash = static_cast<const char *>(std::memchr(p, '/', end - p));
        const char *stop = slash ? slash : end;
        int n = static_cast<int>(stop - p);
        // The lengths must agree first, or "open" would match the start of "opened".
        if (n == value.Length() && !StrPtr::CCompareN(p, value.Text(), static_cast<unsigned>(n))) {
            StrBuf listed;
            listed.Set(p, static_cast<unsigned>(n));
            value.Set(listed);
            return true;
        }
        p = stop + 1;
    }
    return false;
}

// The result points into presetResult, so it lasts until the next call or the end of this element.
// No match gives an empty result, as does asking a field that is not a select for a named preset.
StrRef SpecElem::GetPreset(const char *name)
{
    presetResult.Clear();
    if (type != SDT_SELECT) {
        if (!name)
            presetResult.Set(presets);
        return StrRef(presetResult.Text(), presetResult.Length());
    }
    // An empty name counts as none. With presets "open,bug/triaged", no name gives "open", the
    // first item without a slash, and the name "bug" gives "triaged".
    bool byName = name && *name;
    const char *p = presets.Text();
    const char *end = presets.End();
    while (p <= end) {
        const char *comma = static_cast<const char *>(std::memchr(p, ',', end - p));
        const char *stop = comma ? comma : end;
        // The search ends at this item's comma, so a slash in a later item is not taken for this
        // one's.
        const char *slash = static_cast<const char *>(std::memchr(p, '/', stop - p));
        if (!byName && !slash) {
            presetResult.Set(p, static_cast<unsigned>(stop - p));
            break;
        }
        if (byName && slash && static_cast<size_t>(slash - p) == std::strlen(name) &&
            !std::memcmp(p, name, slash - p)) {
            presetResult.Set(slash + 1, static_cast<unsigned>(stop - slash - 1));
            break;
        }
        p = stop + 1;
    }
    return StrRef(presetResult.Text(), presetResult.Length());
}
