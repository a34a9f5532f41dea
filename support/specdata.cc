// SpecData: the base behaviours, word splitting on the way in and joining on the way out, and the
// extra-tag helpers. Leans on SpecWords, SpecElem, StrDict and the MsgDb and MsgDm messages.
#include "support/specdata.h"

#include <cstdio>
#include <cstdlib>

#include "msgs/msgdb.h"
#include "msgs/msgdm.h"
#include "support/error.h"
#include "support/fatalfault.h"
#include "support/specelem.h"
#include "support/strdict.h"

SpecData::~SpecData() = default;

StrPtr *SpecData::GetLine(SpecElem *sd, int x, const char **cmt)
{
    const char **wv = const_cast<const char **>(words.wv);
    *cmt = nullptr;
    for (int i = 0; i <= SpecWords::MaxWords; ++i)
        wv[i] = nullptr;
    if (!Get(sd, x, wv, cmt))
        return nullptr;
    if (sd->IsWords()) {
        // Every word present up to the field's limit: joining only up to the minimum would
        // drop the words a field may hold beyond it.
        int limit = sd->maxwords ? sd->maxwords : sd->words;
        if (limit > SpecWords::MaxWords)
            limit = SpecWords::MaxWords;
        int present = 0;
        while (present < limit && wv[present])
            ++present;
        words.Join(present >= sd->words ? present : sd->words);
    } else {
        words.buf.Set(wv[0] ? wv[0] : "");
    }
    return &words.buf;
}

void SpecData::SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e)
{
    if (!sd->IsWords()) {
        const char *wv[2] = {val->Text(), nullptr};
        Set(sd, x, wv, e);
        return;
    }
    words.buf.Set(val);
    int count = words.Split();
    int most = sd->maxwords ? sd->maxwords : sd->words;
    if (count < sd->words || count > most) {
        e->Set(MsgDb::FieldWords) << sd->tag;
        return;
    }
    Set(sd, x, const_cast<const char **>(words.wv), e);
}

void SpecData::SetComment(SpecElem *sd, int x, const StrPtr *val, int nl, Error *e)
{
    const char *wv[2] = {val->Text(), nullptr};
    Comment(sd, x, wv, nl, e);
}

int SpecData::Get(SpecElem *sd, int x, const char **wv, const char **cmt)
{
    return Get(sd, x, const_cast<char **>(wv), const_cast<char **>(cmt));
}

void SpecData::Set(SpecElem *sd, int x, const char **wv, Error *e)
{
    Set(sd, x, const_cast<char **>(wv), e);
}

void SpecData::Comment(SpecElem *sd, int x, const char **wv, int nl, Error *e)
{
    Comment(sd, x, const_cast<char **>(wv), nl, e);
}

int SpecData::Get(SpecElem *, int, char **, char **)
{
    // A subclass that keeps its values elsewhere yet leaves GetLine to the base is a programming
    // fault with no caller to report to.
    Error e;
    e.Set(MsgDm::DevErr) << "SpecData::Get called!";
    FatalFault::Abort(&e);
    return 0;
}

void SpecData::Set(SpecElem *, int, char **, Error *e)
{
    e->Set(MsgDm::DevErr) << "SpecData::Set called!";
}

void SpecData::Comment(SpecElem *, int, char **, int, Error *) {}

void SpecData::SetExtraTagCommon(StrDict *dict, const StrRef &tag, int index,
                                 const StrRef &type) const
{
    if (index < 0)
        return;
    dict->SetVar(StrRef("extraTag"), index, tag);
    dict->SetVar(StrRef("extraTagType"), index, type);
}

void SpecData::SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                           const StrRef &value) const
{
    SetExtraTagCommon(dict, tag, index, type);
    dict->VSetVar(tag, value);
}

void SpecData::SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                           bool value) const
{
    SetExtraTagCommon(dict, tag, index, type);
    dict->VSetVar(tag, value);
}

void SpecData::SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                           int value) const
{
    SetExtraTagCommon(dict, tag, index, type);
    dict->VSetVar(tag, value);
}

void SpecData::SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                           long value) const
{
    SetExtraTagCommon(dict, tag, index, type);
    dict->VSetVar(tag, value);
}

void SpecData::SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                           long long value) const
{
    SetExtraTagCommon(dict, tag, index, type);
    dict->VSetVar(tag, value);
}

bool SpecData::IsSystemField(const SpecElem *sd) const
{
    return sd->fixed.Length() || sd->code <= GetMaxSystemSpecCode();
}
