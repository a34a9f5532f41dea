// SpecChar: the character cursor of the form-text reader, a position in NUL-terminated text with
// its character class and line number. Self-contained.
#pragma once

enum SpecCharClass
{
    cSPACE = 0, // space, tab or carriage return
    cNL = 1,
    cCOLON = 2,
    cPOUND = 3,
    cQUOTE = 4,
    cMISC = 5, // every other byte, 0x80 and above included
    cEOS = 6,
    cCOUNT
};

class SpecChar
{
public:
    void Set(const char *text)
    {
        p = text;
        line = 1;
        Classify();
    }

    // Never moves past the terminating NUL.
    void Advance()
    {
        if (cc == cEOS)
            return;
        if (*p == '\n')
            ++line;
        ++p;
        Classify();
    }

    const char *CharName() const { return charNames[cc]; }

    const char *p = "";
    SpecCharClass cc = cEOS;
    int line = 1;

    static const char *const charNames[cCOUNT];

private:
    void Classify()
    {
        switch (*p) {
        case ' ':
        case '\t':
        case '\r':
            cc = cSPACE;
            break;
        case '\n':
            cc = cNL;
            break;
        case ':':
            cc = cCOLON;
            break;
        case '#':
            cc = cPOUND;
            break;
        case '"':
            cc = cQUOTE;
            break;
        case 0:
            cc = cEOS;
            break;
        default:
            cc = cMISC;
        }
    }
};
