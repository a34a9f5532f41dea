// SpecParse: the form-text tokenizer, a table of transitions over (state, character class) that
// yields tags, values, text blocks and "##" comments. Leans on SpecChar, StrBuf and MsgDb.
#pragma once

#include "support/specchar.h"

class Error;
class StrBuf;

enum SpecState
{
    sSTART,
    sTAG,
    sTTAGV, // after a tag's colon
    sTVAL,  // in a value
    sTLOOK, // after a value's line: more values or the end of the field?
    sTIND,  // in the indent of a value line
    sQUOTE,
    sQUOTE2, // a quote that ran past its line
    sBTAGV,  // the b states read a text block
    sBVAL,
    sBLOOK,
    sBIND,
    sCOUNT
};

enum SpecAction
{
    aEOS,
    aADV,       // advance
    aADVB,      // advance blank
    aCMT,       // comment
    aDONE,      // done values
    aERR,       // error
    aNOQUOTE,   // no endquote
    aNEWLINE,   // add newline
    aSTARTNEXT, // save start after advance
    aEOL,       // save eol
    aSTART,     // save start
    aTAG,       // return tag
    aVAL,       // return value
    aLINE,      // append line
    aLINENL,    // append line + nl
    aCOUNT
};

enum SpecToken
{
    SPEC_END = 0,
    SPEC_TAG = 1,
    SPEC_VALUE = 2,
    SPEC_COMMENT = 3,   // "##" after a value on the same line
    SPEC_COMMENTNL = 4, // "##" on a line of its own
    SPEC_DONE = 5       // the values of the field are over
};

struct SpecTrans
{
    SpecAction action;
    SpecState next;
};

class SpecParse
{
public:
    explicit SpecParse(const char *text) { c.Set(text); }

    // isBlock reads the rest of a text field as one value. Returns a SpecToken; SPEC_END also
    // when an error was set.
    int GetToken(int isBlock, StrBuf *token, Error *e);
    void ErrorLine(Error *e) const;

    static const SpecTrans trans[sCOUNT][cCOUNT];
    static const char *const stateNames[sCOUNT];
    static const char *const actNames[aCOUNT];

private:
    SpecChar c;
    SpecState state = sSTART;
    int pendingNl = 0;
    int newlines = 0;
};
