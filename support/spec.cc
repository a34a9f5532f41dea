// Spec: decoding and encoding the definition string, adding and finding fields, field maps and the
// debug dump. Leans on SpecElem, VarArray, StrDict, ZVDebug and the MsgDb field messages.
#include "support/spec.h"

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strdict.h"
#include "support/zvdebug.h"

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
    Error scratch;
    if (!e)
        e = &scratch;
    if (enc->Text() != encoded.Text())
        encoded.Set(enc);
    if (e->Test())
        return;
    StrRef cursor(encoded.Text(), encoded.Length());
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
    for (int i = Count() - 1; i > position; --i)
        elems.Replace(i, elems.Get(i - 1));
    if (position < Count() - 1)
        elems.Replace(position, elem);
    return elem;
}

SpecElem *Spec::Find(int code, Error *e, const StrPtr *fixed) const
{
    bool byFixed = fixed && fixed->Length();
    for (int i = 0; i < Count(); ++i) {
        SpecElem *elem = Get(i);
        if (byFixed && elem->fixed == *fixed)
            return elem;
        if ((code || !byFixed) && elem->code == code)
            return elem;
    }
    if (e)
        e->Set(MsgDb::FieldBadIndex);
    return nullptr;
}

SpecElem *Spec::Find(const StrPtr &tag, Error *e) const
{
    for (int i = 0; i < Count(); ++i)
        if (!Get(i)->tag.CCompare(tag))
            return Get(i);
    if (e)
        e->Set(MsgDb::FieldUnknown) << tag;
    return nullptr;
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
