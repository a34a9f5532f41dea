// CharSetCvt: the converter interface between UTF-8 and one other charset, streaming over buffers
// and stopping with a reason; the buffer-level helpers; the pass-through converter for unchecked
// UTF-8; CharSetCvtFromUTF8, the base of every converter that reads UTF-8.
#pragma once

#include "i18n/charsetapi.h"

class CharStep;
class CharSetCvtCache;
class StrBuf;
class StrPtr;

class CharSetCvt : public CharSetApi
{
public:
    enum Errors
    {
        NONE = 0,
        NOMAPPING = 1,  // not a character of the source, or none the target can hold
        PARTIALCHAR = 2 // input ends inside a character, or no room for the next one
    };

    struct MapEnt
    {
        unsigned short key;
        unsigned short val;
    };

    CharSetCvt() = default;
    CharSetCvt(const CharSetCvt &) = delete;
    CharSetCvt &operator=(const CharSetCvt &) = delete;
    virtual ~CharSetCvt();

    // Caller owns the converter; null when neither side is UTF-8 or no converter exists.
    static CharSetCvt *FindCvt(CharSet from, CharSet to);
    // Owned by the cache and shared by every caller of the pair.
    static CharSetCvt *FindCachedCvt(CharSetCvtCache *cache, CharSet from, CharSet to);

    virtual CharSetCvt *Clone();
    virtual CharSetCvt *ReverseCvt();

    // Converts from *sourcep up to se into *targetp up to te, moving both cursors. Returns 0.
    virtual int Cvt(const char **sourcep, const char *se, char **targetp, char *te);

    virtual int LastErr() { return lastErr; }
    virtual void ResetErr() { lastErr = NONE; }

    // The whole conversion in a new array (caller delete[]s it), followed by two NUL bytes.
    virtual char *CvtBuffer(const char *text, int len, int *retlen);
    // The whole conversion in the converter's own buffer, valid until the next call.
    virtual const char *FastCvt(const char *text, int len, int *retlen = nullptr);
    // As FastCvt, with each character that cannot be converted written as "?".
    virtual const char *FastCvtQues(const char *text, int len, int *retlen = nullptr);

    virtual void IgnoreBOM() {}

    virtual void printmap(unsigned short from, unsigned short via, unsigned short to);
    virtual void printmap(unsigned short from, unsigned short to);

    // An unbounded stepper over the source charset, caller owns it.
    virtual CharStep *FromCharStep(char *p);

    int LineCnt() const { return lineCnt; }
    int CharCnt() const { return charCnt; }
    void ResetCnt()
    {
        lineCnt = 1;
        charCnt = 0;
    }

    // Appends the simple case folding of the UTF-8 text; 1 at a byte that starts no 2- to 4-byte
    // sequence or a sequence cut by the end (out then holds what was folded before it).
    static int Utf8Fold(const StrPtr *text, StrBuf *out);

    static unsigned short MapThru(unsigned short key, const MapEnt *table, int count,
                                  unsigned short dflt);

    static const char bytesFromUTF8[256];
    static const unsigned long offsetsFromUTF8[6];

protected:
    // Counts one converted character.
    void Counted(unsigned int cp)
    {
        if (cp == '\n') {
            ++lineCnt;
            charCnt = 0;
        } else {
            ++charCnt;
        }
    }

    // Reads one well-formed UTF-8 character of at most maxBytes bytes from [s, se): returns its
    // length and sets cp, or 0 with lastErr set (NOMAPPING also for overlong forms, surrogates
    // and values past U+10FFFF; PARTIALCHAR when the input ends inside the character).
    int ReadUTF8(const unsigned char *s, const unsigned char *se, int maxBytes, unsigned int &cp);
    // Writes cp as UTF-8 when it fits; returns the length or 0.
    static int WriteUTF8(unsigned int cp, unsigned char *t, const unsigned char *te);
    // Writes and counts cp as UTF-8, moving t past it; false with PARTIALCHAR when it does not fit.
    bool PutUTF8(unsigned int cp, unsigned char *&t, const unsigned char *te)
    {
        int w = WriteUTF8(cp, t, te);
        if (!w) {
            lastErr = PARTIALCHAR;
            return false;
        }
        t += w;
        Counted(cp);
        return true;
    }
    // Reads a key of one byte, or of two when the first is a lead byte; 0 with PARTIALCHAR when
    // the input ends after the lead.
    int ReadKey(const unsigned char *s, const unsigned char *se, bool lead, unsigned int &key)
    {
        key = s[0];
        if (!lead)
            return 1;
        if (se - s < 2) {
            lastErr = PARTIALCHAR;
            return 0;
        }
        key = key << 8 | s[1];
        return 2;
    }
    // The table's value for key, 0xFFFD when it has none.
    static unsigned int Lookup(unsigned int key, const MapEnt *table, int count)
    {
        return MapThru(static_cast<unsigned short>(key), table, count, 0xFFFD);
    }

    // A partial stop with this much room left means the input ends inside a character: no
    // single step of any converter writes more than 10 bytes.
    static bool EndsInsideChar(long room) { return room > 10; }

    int lastErr = NONE;
    int lineCnt = 1;
    int charCnt = 0;
    // The source is UTF-8, so a substituted "?" is converted like any other text.
    bool readsUTF8 = false;

private:
    const char *Fast(const char *text, int len, int *retlen, bool ques);

    char *fastBuf = nullptr;
    int fastSize = 0;
};

class CharSetCvtFromUTF8 : public CharSetCvt
{
public:
    CharSetCvtFromUTF8() { readsUTF8 = true; }
    void IgnoreBOM() override { checkBOM = 1; }
    CharStep *FromCharStep(char *p) override;

protected:
    // For a character the target lacks: true when it is a leading mark to drop, else false with
    // NOMAPPING.
    bool DropsMark(unsigned int cp)
    {
        if (checkBOM && cp == 0xFEFF) {
            checkBOM = 0;
            return true;
        }
        lastErr = NOMAPPING;
        return false;
    }
    // Writes a one- or two-byte code, high byte first (the caller leaves room for one); false
    // with PARTIALCHAR when two do not fit.
    bool PutCode(unsigned int code, unsigned char *&t, const unsigned char *te)
    {
        if (code > 0xFF) {
            if (te - t < 2) {
                lastErr = PARTIALCHAR;
                return false;
            }
            *t++ = static_cast<unsigned char>(code >> 8);
        }
        *t++ = static_cast<unsigned char>(code);
        return true;
    }

    int checkBOM = 0;
};
