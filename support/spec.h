// Spec: a form definition, the ordered fields of one form type decoded from its definition string,
// with the form-text reader and writer over a SpecData. Leans on SpecElem, VarArray and StrDict.
#pragma once

#include "support/specelem.h"
#include "support/strbuf.h"
#include "support/vararray.h"

class Error;
class SpecData;
class StrDict;

class Spec
{
public:
    Spec() = default;
    // The comment is borrowed: it must outlive the Spec.
    Spec(const char *encoded, const char *cmt, Error *e);
    ~Spec();

    Spec(const Spec &) = delete;
    Spec &operator=(const Spec &) = delete;

    void Decode(const StrPtr *encoded, Error *e);
    void Encode(StrBuf *out) const;

    SpecElem *Add(const StrPtr &tag);
    SpecElem *Add(const SpecElem *source, int position, Error *e);

    int Count() const { return elems.Count(); }
    SpecElem *Get(int i) const { return static_cast<SpecElem *>(elems.Get(i)); }

    // By code, or by fixed text when one is given (only by it when code is 0).
    SpecElem *Find(int code, Error *e = nullptr, const StrPtr *fixed = nullptr) const;
    // By tag, ignoring ASCII case.
    SpecElem *Find(const StrPtr &tag, Error *e = nullptr) const;

    void Dump(const char *label) const;

    void EncodeFieldMapToString(StrBuf &out, Error *e) const;
    void ExtractFieldMapToDict(StrDict *dict, Error *e, int skipUncoded) const;

    // Form text into the data; validate also checks select values and required fields.
    void Parse(const char *text, SpecData *data, Error *e, int validate) const;
    // Form text from the data, header comment first.
    void Format(SpecData *data, StrBuf *out) const;
    // The values only, by tag (lists as tag0, tag1, ...).
    void Format(SpecData *data, StrDict *dict) const;

private:
    StrRef comment;
    VarArray elems; // owned SpecElem pointers, in form order
    StrBuf encoded;
};
