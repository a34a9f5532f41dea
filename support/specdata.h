// SpecData: where a form's values and comments live while form text is read or written; the base
// splits values into words and joins them (SpecWords). Leans on SpecElem, StrDict and Error.
#pragma once

#include "support/specwords.h"
#include "support/strbuf.h"

class Error;
class SpecElem;
class StrDict;

class SpecData
{
public:
    SpecData() = default;
    virtual ~SpecData();

    SpecData(const SpecData &) = delete;
    SpecData &operator=(const SpecData &) = delete;

    // Line x of a field, or null; the comment (or null) goes to *cmt. The base result lives in
    // scratch space until the next call.
    virtual StrPtr *GetLine(SpecElem *sd, int x, const char **cmt);
    virtual void SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e);
    // nl: 1 for a comment on a line of its own, 0 for one that followed a value.
    virtual void SetComment(SpecElem *sd, int x, const StrPtr *val, int nl, Error *e);

    // Word-array access for subclasses that keep words; the const-array forms forward to the
    // plain ones. Arrays end with a null pointer.
    virtual int Get(SpecElem *sd, int x, const char **wv, const char **cmt);
    virtual void Set(SpecElem *sd, int x, const char **wv, Error *e);
    virtual void Comment(SpecElem *sd, int x, const char **wv, int nl, Error *e);
    virtual int Get(SpecElem *sd, int x, char **wv, char **cmt);
    virtual void Set(SpecElem *sd, int x, char **wv, Error *e);
    virtual void Comment(SpecElem *sd, int x, char **wv, int nl, Error *e);

    // Records a value that is not a field of the form: its name and type under the indexed
    // "extraTag"/"extraTagType" (when index >= 0), the value under its own name.
    virtual void SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                             const StrRef &value) const;
    virtual void SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                             bool value) const;
    virtual void SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                             int value) const;
    virtual void SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                             long value) const;
    virtual void SetExtraTag(StrDict *dict, const StrRef &tag, int index, const StrRef &type,
                             long long value) const;

    virtual int GetMaxSystemSpecCode() const { return 99999; }

    void SetExtraTagCommon(StrDict *dict, const StrRef &tag, int index, const StrRef &type) const;
    bool IsSystemField(const SpecElem *sd) const;

protected:
    SpecWords words;
};
