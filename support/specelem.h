// SpecElem: one field of a form definition (tag, type, option, format, presets and limits) and its
// slice of the definition string. Leans on StrBuf and the MsgDb field messages.
#pragma once

#include "support/strbuf.h"

class Error;

enum SpecType
{
    SDT_WORD = 0,
    SDT_WLIST = 1,
    SDT_SELECT = 2,
    SDT_LINE = 3,
    SDT_LLIST = 4,
    SDT_DATE = 5,
    SDT_TEXT = 6,
    SDT_BULK = 7
};

enum SpecOpt
{
    SDO_OPTIONAL = 0,
    SDO_DEFAULT = 1,
    SDO_REQUIRED = 2,
    SDO_ONCE = 3,
    SDO_ALWAYS = 4,
    SDO_KEY = 5,
    SDO_EMPTY = 6
};

enum SpecFmt
{
    SDF_NORMAL = 0,
    SDF_LEFT = 1,
    SDF_RIGHT = 2,
    SDF_INDENT = 3,
    SDF_COMMENT = 4
};

enum SpecOpen
{
    SDO_NOTOPEN = 0,
    SDO_ISOLATE = 1,
    SDO_PROPAGATE = 2
};

// The words of each value set, indexed by value and ended by a null.
extern const char *const SpecTypes[];
extern const char *const SpecOpts[];
extern const char *const SpecFmts[];
extern const char *const SpecOpens[];

class SpecElem
{
public:
    SpecElem() = default;
    SpecElem(const SpecElem &) = delete;
    SpecElem &operator=(const SpecElem &) = delete;

    // A value outside its set (the members are public) gives the empty word.
    const char *FmtType() const;
    const char *FmtOpt() const;
    const char *FmtFmt() const;
    const char *FmtOpen() const;

    // An unknown word leaves the value as it was and is reported (SetFmt only when e is given).
    void SetType(const char *word, Error *e);
    void SetOpt(const char *word, Error *e);
    void SetOpen(const char *word, Error *e);
    void SetFmt(const char *word, Error *e);

    // Roles of the types: values split into words; one value a line; one multi-line block.
    bool IsWords() const { return type == SDT_WORD || type == SDT_WLIST || type == SDT_SELECT; }
    bool IsList() const { return type == SDT_WLIST || type == SDT_LLIST; }
    bool IsText() const { return type == SDT_TEXT || type == SDT_BULK; }

    // True when the two fields differ in what a form's user would notice.
    bool Compare(const SpecElem &other) const;

    // One field of the definition string, closed by ";;". Decode consumes it from the cursor,
    // writing NULs over the separators of the text it walks.
    void Encode(StrBuf *out, int position) const;
    void Decode(StrRef *cursor, Error *e);

    // A select field accepts only its listed values and takes on the listed spelling.
    bool CheckValue(StrBuf &value) const;

    // The default value, by name for select fields ("name/value" items of the presets).
    StrRef GetPreset(const char *name = nullptr);

    SpecType type = SDT_WORD;
    StrBuf tag;
    StrBuf fixed;
    StrBuf presets;
    StrBuf values;
    int code = 0;
    signed char words = 1;
    short len = 0;
    SpecOpt opt = SDO_OPTIONAL;
    SpecOpen open = SDO_NOTOPEN;
    signed char maxwords = 0;
    SpecFmt fmt = SDF_NORMAL;
    int seq = 0;
    int index = 0;

private:
    StrBuf presetResult;
};
