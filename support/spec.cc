// Spec: decoding and encoding the definition string, adding and finding fields, field maps and the
// debug dump. Leans on SpecElem, VarArray, StrDict, ZVDebug and the MsgDb field messages.
#include "support/spec.h"

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strdict.h"
#include "support/zvdebug.h"

// A Spec owns an array of heap-allocated fields, filled from a definition string by Decode or
// singly by Add, and deletes them in its destructor. Decode hands one cursor from field to field,
// and Encode walks the array in the same order. Find scans small forms and uses hash maps on
// larger ones; the maps hold positions in the array, so they depend on its order.
Spec::Spec(const char *enc, const char *cmt, Error *e)
{
    comment.Set(cmt ? cmt : "");
    StrRef text(enc ? enc : "");
    Decode(&text, e);
}

Spec::~Spec()
{
    for (int i = 0; i < elems.Count(); ++i)
        delete Get(i);
}

void Spec::Decode(const StrPtr *enc, Error *e)
{
    // Stands in for a null e, because the loop below needs an error to stop on.
    Error scratch;
    if (!e)
        e = &scratch;
    // Equal pointers mean the text already is this buffer, so it is not copied onto itself.
    if (enc->Text() != encoded.Text())
        encoded.Set(enc);
    if (e->Test())
        return;
    StrRef cursor(encoded.Text(), encoded.Length());
    // The field joins the array before it is decoded, so one that fails stays there and is still
    // freed by the destructor.
    while (cursor.Length() && !e->Test())
        Add(StrRef("tag"))->Decode(&cursor, e);
}

void Spec::Encode(StrBuf *out) const
{
    out->Clear();
    for (int i = 0; i < Count(); ++i)
        Get(i)->Encode(out, i);
}

SpecElem *Spec::Add(const StrPtr &tag)
{
    SpecElem *elem = new SpecElem;
    elem->tag.Set(tag);
    // The code defaults to the position: the third field added gets 2.
    elem->code = elem->index = Count();
    *elems.New() = elem;
    return elem;
}

SpecElem *Spec::Add(const SpecElem *source, int position, Error *)
{
    SpecElem *elem = new SpecElem;
    elem->type = source->type;
    elem->tag.Set(source->tag);
    elem->fixed.Set(source->fixed);
    elem->presets.Set(source->presets);
    elem->values.Set(source->values);
    elem->code = source->code;
    elem->opt = source->opt;
    elem->words = source->words;
    elem->len = source->len;
    elem->fmt = source->fmt;
    elem->seq = source->seq;
    elem->open = source->open;
    elem->maxwords = source->maxwords;
    elem->index = Count();

    *elems.New() = elem;
    if (position < 0)
        position = 0;
    // Runs from the tail down, so that each pointer is copied before its slot is overwritten.
    // Adding X at position 1 to A B C starts from A B C X, moves C and then B up by one, and ends
    // as A X B C. A position at or past the end leaves X last.
    for (int i = Count() - 1; i > position; --i)
        elems.Replace(i, elems.Get(i - 1));
    if (position < Count() - 1)
        elems.Replace(position, elem);
    return elem;
}

namespace {

// Below this many fields a scan is as fast as the index.
constexpr int IndexThreshold = 16;

std::string Folded(const StrPtr &tag)
{
    std::string key(tag.Text());
    for (char &c : key)
        c = static_cast<char>(StrPtr::Fold(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

void Spec::Index() const
{
    // Adding a field changes the count and so outdates the maps; Find stores -1 to force a
    // rebuild.
    if (indexed == Count())
        return;
    byTag.clear();
    byCode.clear();
    byTag.reserve(static_cast<size_t>(Count()));
    byCode.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        // emplace keeps an existing entry, so among duplicates the first field wins, as it does in
        // the scans.
        byTag.emplace(Folded(Get(i)->tag), i);
        byCode.emplace(Get(i)->code, i);
    }
    indexed = Count();
}

SpecElem *Spec::ScanCode(int code) const
{
    for (int i = 0; i < Count(); ++i)
        if (Get(i)->code == code)
            return Get(i);
    return nullptr;
}

SpecElem *Spec::ScanTag(const StrPtr &tag) const
{
    for (int i = 0; i < Count(); ++i)
        if (!Get(i)->tag.CCompare(tag))
            return Get(i);
    return nullptr;
}

SpecElem *Spec::Find(int code, Error *e, const StrPtr *fixed) const
{
    SpecElem *found = nullptr;
    // No map covers the fixed text, so this case scans. The first field that fits by text or by
    // nonzero code is taken.
    if (fixed && fixed->Length()) {
        for (int i = 0; i < Count() && !found; ++i) {
            SpecElem *elem = Get(i);
            if (elem->fixed == *fixed || (code && elem->code == code))
                found = elem;
        }
    } else if (Count() < IndexThreshold) {
        found = ScanCode(code);
    } else {
        Index();
        auto at = byCode.find(code);
        // If a field's code changes from 5 to 7 after indexing, a look-up of 7 misses the map, the
        // scan finds the field, and the next indexed look-up rebuilds both maps.
        if (at != byCode.end() && Get(at->second)->code == code)
            found = Get(at->second);
        else if ((found = ScanCode(code)))
            indexed = -1;
    }
    if (!found && e)
        e->Set(MsgDb::FieldBadIndex);
    return found;
}

SpecElem *Spec::Find(const StrPtr &tag, Error *e) const
{
    SpecElem *found = nullptr;
    if (Count() < IndexThreshold) {
        found = ScanTag(tag);
    } else {
        Index();
        auto at = byTag.find(Folded(tag));
        if (at != byTag.end() && !Get(at->second)->tag.CCompare(tag))
            found = Get(at->second);
        else if ((found = ScanTag(tag)))
            indexed = -1;
    }
    if (!found && e)
        e->Set(MsgDb::FieldUnknown) << tag;
    return found;
}

void Spec::Dump(const char *label) const
{
    if (zvdebug.Level(DT_SPEC) < 5)
        return;
    zvdebug.printf("Spec::Dump %s\n", label);
    if (!Count())
        zvdebug.printf("Spec::Dump .... No elems\n");
    for (int i = 0; i < Count(); ++i) {
        const SpecElem *elem = Get(i);
        zvdebug.printf("Spec::Dump .... elem  %d code=%d tag=%s fixed=%s\n", i, elem->code,
                       elem->tag.Text(), elem->fixed.Text());
    }
}

void Spec::EncodeFieldMapToString(StrBuf &out, Error *) const
{
    // Appends to out: tags A and B with codes 101 and 102 give "A:101;B:102;;", where the extra
    // semicolon ends the list. Without fields nothing is added.
    for (int i = 0; i < Count(); ++i)
        out << Get(i)->tag << ":" << Get(i)->code << ";";
    if (Count())
        out << ";";
}

void Spec::ExtractFieldMapToDict(StrDict *dict, Error *, int skipUncoded) const
{
    for (int i = 0; i < Count(); ++i) {
        const SpecElem *elem = Get(i);
        if (skipUncoded && !elem->code)
            continue;
        dict->SetVar(elem->tag, elem->code);
    }
}
