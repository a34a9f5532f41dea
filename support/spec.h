// Spec: a form definition, the ordered fields of one form type decoded from its definition string,
// with the form-text reader and writer over a SpecData. Leans on SpecElem, VarArray and StrDict.
#pragma once

#include "support/specelem.h"
#include "support/strbuf.h"
#include "support/vararray.h"

#include <string>
#include <unordered_map>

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
    // A form may have as many fields as a server sends: past a handful, look-ups go through an
    // index by folded tag and by code, built on first use after fields were added. Fields are
    // open to change, so a hit is checked and a miss confirmed by a scan.
    void Index() const;
    SpecElem *ScanCode(int code) const;
    SpecElem *ScanTag(const StrPtr &tag) const;

    StrRef comment;
    VarArray elems; // owned SpecElem pointers, in form order
    StrBuf encoded;
    mutable std::unordered_map<std::string, int> byTag; // first position of each folded tag
    mutable std::unordered_map<int, int> byCode;        // first position of each code
    mutable int indexed = -1;                           // the field count the index is of
};
