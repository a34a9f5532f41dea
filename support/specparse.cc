// SpecParse: the transition table of the form-text tokenizer and its actions. Leans on SpecChar,
// StrBuf, ZVDebug ("spec" area) and the MsgDb syntax messages.
#include "support/specparse.h"

#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

const char *const SpecChar::charNames[cCOUNT] = {"sp", "nl", ":", "#", "\"", "*", "EOS"};

// Used for the trace output only, but indexed by state, so the order must follow SpecState, as
// must the rows of trans.
const char *const SpecParse::stateNames[sCOUNT] = {"START", "TAG",  "tTAGV", "tVAL",
                                                   "tLOOK", "tIND", "QUOTE", "QUOTE2",
                                                   "bTAGV", "bVAL", "bLOOK", "bIND"};

// Indexed by SpecAction for the trace; a new action needs its name at the same position.
const char *const SpecParse::actNames[aCOUNT] = {
    "EOS",          "advance",     "advance blank",
    "comment",      "done values", "error",
    "no endquote",  "add newline", "save start after advance",
    "save eol",     "save start",  "return tag",
    "return value", "append line", "append line + nl"};

// clang-format off
// Columns: sp, nl, ':', '#', '"', other, EOS.
const SpecTrans SpecParse::trans[sCOUNT][cCOUNT] = {
    // START
    {{aADV, sSTART}, {aADV, sSTART}, {aERR, sSTART}, {aCMT, sSTART}, {aSTART, sTAG},
     {aSTART, sTAG}, {aEOS, sSTART}},
    // TAG
    {{aERR, sSTART}, {aERR, sSTART}, {aTAG, sTTAGV}, {aERR, sSTART}, {aADV, sTAG},
     {aADV, sTAG}, {aERR, sSTART}},
    // tTAGV
    {{aADV, sTTAGV}, {aADV, sTLOOK}, {aSTART, sTVAL}, {aCMT, sTTAGV}, {aSTART, sQUOTE},
     {aSTART, sTVAL}, {aERR, sSTART}},
    // tVAL
    {{aADVB, sTVAL}, {aVAL, sTLOOK}, {aADV, sTVAL}, {aVAL, sTLOOK}, {aADV, sQUOTE},
     {aADV, sTVAL}, {aVAL, sTLOOK}},
    // tLOOK
    {{aSTARTNEXT, sTIND}, {aNEWLINE, sTLOOK}, {aERR, sSTART}, {aCMT, sTLOOK}, {aDONE, sSTART},
     {aDONE, sSTART}, {aDONE, sSTART}},
    // tIND
    {{aSTARTNEXT, sTIND}, {aNEWLINE, sTLOOK}, {aADV, sTVAL}, {aCMT, sTLOOK}, {aADV, sQUOTE},
     {aADV, sTVAL}, {aERR, sSTART}},
    // QUOTE
    {{aADV, sQUOTE}, {aEOL, sQUOTE2}, {aADV, sQUOTE}, {aADV, sQUOTE}, {aADV, sTVAL},
     {aADV, sQUOTE}, {aEOL, sQUOTE2}},
    // QUOTE2
    {{aADV, sQUOTE2}, {aADV, sQUOTE2}, {aADV, sQUOTE2}, {aADV, sQUOTE2}, {aADV, sTVAL},
     {aADV, sQUOTE2}, {aNOQUOTE, sQUOTE}},
    // bTAGV
    {{aADV, sBTAGV}, {aADV, sBLOOK}, {aSTART, sBVAL}, {aSTART, sBVAL}, {aSTART, sBVAL},
     {aSTART, sBVAL}, {aERR, sSTART}},
    // bVAL
    {{aADV, sBVAL}, {aLINE, sBLOOK}, {aADV, sBVAL}, {aADV, sBVAL}, {aADV, sBVAL},
     {aADV, sBVAL}, {aLINENL, sBLOOK}},
    // bLOOK
    {{aSTARTNEXT, sBIND}, {aNEWLINE, sBLOOK}, {aERR, sSTART}, {aCMT, sBLOOK}, {aDONE, sSTART},
     {aDONE, sSTART}, {aDONE, sSTART}},
    // bIND
    {{aADV, sBIND}, {aNEWLINE, sBLOOK}, {aADV, sBVAL}, {aADV, sBVAL}, {aADV, sBVAL},
     {aADV, sBVAL}, {aERR, sSTART}},
};
// clang-format on

int SpecParse::GetToken(int isBlock, StrBuf *token, Error *e)
{
    // A token is the span from start to end in the source text. Both restart at the reader's
    // position on every call, while state carries over, so each call resumes where the last one
    // stopped.
    const char *start = c.p;
    const char *end = c.p;
    const char *eol = c.p;
    newlines = 0;
    if (isBlock) {
        token->Clear();
        pendingNl = 0;
    }

    // Stops on the newline without consuming it, so the table still sees the line end.
    auto skipLine = [this] {
        while (c.cc != cNL && c.cc != cEOS)
            c.Advance();
    };
    // Blank lines in a block are held back until another text line follows: "a", a blank line and
    // "b" give "a\n\nb\n", while blank lines before the next tag are dropped.
    auto appendLine = [&] {
        for (; pendingNl; --pendingNl)
            token->Append("\n", 1);
        token->Append(start, static_cast<unsigned>(c.p - start));
    };

    for (;;) {
        // The tokenizer stops here after a tag, before it knows the field's kind; isBlock now
        // picks the block states. Counting a line makes a "##" ahead of the first value report as
        // SPEC_COMMENTNL. The count is only tested for zero, so passing here again for each blank
        // does no harm.
        if (state == sTTAGV) {
            ++newlines;
            if (isBlock)
                state = sBTAGV;
        }
        const SpecTrans &t = trans[state][c.cc];
        if (zvdebug.Level(DT_SPEC) >= 5)
            zvdebug.printf("x[%s][%s] -> %s\n", stateNames[state], c.CharName(),
                           actNames[t.action]);
        // Set before the action runs, because several actions return and the next call must find
        // the new state.
        state = t.next;

        switch (t.action) {
        case aEOS:
            return SPEC_END;
        case aADV:
            c.Advance();
            end = c.p;
            break;
        // Leaves end behind, so blanks at the end of a value are not part of it. In "a b" the aADV
        // for "b" moves end past the blank again, which keeps inner blanks.
        case aADVB:
            c.Advance();
            break;
        case aCMT:
            if (c.cc == cNL || c.cc == cEOS)
                break;
            c.Advance();
            // In a text block a "##" line at the margin is skipped like a "#" line: returning
            // it would throw away the block gathered so far.
            if (c.cc == cPOUND && !isBlock) {
                // The token keeps its "##" marks. A line with a single '#' falls through below and
                // is skipped without a token.
                skipLine();
                token->Set(start, static_cast<unsigned>(c.p - start));
                return newlines ? SPEC_COMMENTNL : SPEC_COMMENT;
            }
            skipLine();
            break;
        // Consumes nothing: the character that ended the field is read again from START as the
        // beginning of the next tag. For a block this is the point where the gathered text is
        // handed over.
        case aDONE:
            return isBlock ? SPEC_VALUE : SPEC_DONE;
        case aERR:
            token->Set(start, static_cast<unsigned>(end - start));
            if (e)
                e->Set(MsgDb::Syntax) << *token;
            return SPEC_END;
        // Reports the text up to the end of the line where the quote opened, not everything read
        // since.
        case aNOQUOTE:
            token->Set(start, static_cast<unsigned>(eol - start));
            if (e)
                e->Set(MsgDb::NoEndQuote) << *token;
            return SPEC_END;
        case aNEWLINE:
            c.Advance();
            ++newlines;
            if (isBlock)
                ++pendingNl;
            break;
        // Moves start past the blank. In a value line this repeats for each blank and strips the
        // whole indent; in a block bIND uses aADV afterwards, so just the first blank goes and
        // deeper indentation is kept.
        case aSTARTNEXT:
            c.Advance();
            start = end = c.p;
            break;
        // Does not advance: QUOTE2 sees the same character, then steps over a newline or, at the
        // end of the text, reports the missing quote.
        case aEOL:
            eol = c.p;
            break;
        case aSTART:
            start = c.p;
            c.Advance();
            end = c.p;
            break;
        // The token ends before the colon, which is consumed here.
        case aTAG:
            token->Set(start, static_cast<unsigned>(end - start));
            c.Advance();
            return SPEC_TAG;
        // The newline or '#' that ended the value stays unread, so tLOOK can tell a comment on the
        // same line from one on its own.
        case aVAL:
            token->Set(start, static_cast<unsigned>(end - start));
            return SPEC_VALUE;
        // Advances first so that the newline is copied with its line.
        case aLINE:
            c.Advance();
            appendLine();
            break;
        // The text ended without a newline, so one is added and each line of a block ends alike.
        case aLINENL:
            appendLine();
            token->Append("\n", 1);
            break;
        case aCOUNT:
            break;
        }
    }
}

// Gives the line where reading stopped, so call it before any more tokens are read. Unlike in
// GetToken, e must not be null.
void SpecParse::ErrorLine(Error *e) const
{
    e->Set(MsgDb::LineNo) << c.line;
}
