// The converter base: pass-through copy, the buffer-level conversions with their growth and
// substitution rules, the UTF-8 reading and writing shared by the converters, and table look-up.
#include "i18n/charsetcvt.h"

#include <cstdio>
#include <cstring>

#include "i18n/charstep.h"
#include "support/zvdebug.h"

const char CharSetCvt::bytesFromUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

const unsigned long CharSetCvt::offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};

CharSetCvt::~CharSetCvt()
{
    delete[] fastBuf;
}

CharSetCvt *CharSetCvt::Clone()
{
    return new CharSetCvt;
}

CharSetCvt *CharSetCvt::ReverseCvt()
{
    return Clone();
}

int CharSetCvt::Cvt(const char **sourcep, const char *se, char **targetp, char *te)
{
    size_t n = se - *sourcep;
    if (size_t(te - *targetp) < n)
        n = te - *targetp;
    memcpy(*targetp, *sourcep, n);
    *sourcep += n;
    *targetp += n;
    return 0;
}

char *CharSetCvt::CvtBuffer(const char *text, int len, int *retlen)
{
    // Grows and carries on from where the conversion stopped, rather than starting over, so that
    // a mark written at the start and the line count are not lost or counted twice.
    int cap = len + (len & 1);
    char *buf = new char[cap + 2];
    const char *s = text, *se = text + len;
    char *t = buf;
    ResetErr();
    for (;;) {
        Cvt(&s, se, &t, buf + cap);
        if (s == se) {
            *retlen = int(t - buf);
            t[0] = t[1] = '\0';
            return buf;
        }
        if (lastErr == NOMAPPING || (lastErr == PARTIALCHAR && EndsInsideChar(buf + cap - t))) {
            delete[] buf;
            return nullptr;
        }
        ResetErr();
        int used = int(t - buf);
        int grown = cap ? cap * 2 : 2;
        char *bigger = new char[grown + 2];
        memcpy(bigger, buf, used);
        delete[] buf;
        buf = bigger;
        cap = grown;
        t = buf + used;
    }
}

const char *CharSetCvt::FastCvt(const char *text, int len, int *retlen)
{
    return Fast(text, len, retlen, false);
}

// A lead byte announcing more trail bytes than a character may have (0xF8 up) is an invalid
// byte to the UTF-8 readers, not a character cut short by the end of the text, so it becomes a
// question mark like any other invalid byte: "a\xFFb" gives "a?b", not a failed conversion.
const char *CharSetCvt::FastCvtQues(const char *text, int len, int *retlen)
{
    return Fast(text, len, retlen, true);
}

const char *CharSetCvt::Fast(const char *text, int len, int *retlen, bool ques)
{
    if (fastSize < len + 2) {
        delete[] fastBuf;
        fastSize = len * 2 + 2;
        fastBuf = new char[fastSize];
    }
    const char *s = text, *se = text + len;
    char *t = fastBuf;
    bool substituted = false;
    ResetErr();
    for (;;) {
        char *te = fastBuf + fastSize - 2;
        Cvt(&s, se, &t, te);
        if (ques && lastErr == NOMAPPING && s < se) {
            // A question mark in the target's own encoding, then one source character skipped;
            // without room for it, grow and come back to the same character.
            const char *q = "?";
            char *before = t;
            lastErr = NONE;
            if (!readsUTF8 && t < te)
                *t++ = '?';
            else if (readsUTF8)
                Cvt(&q, q + 1, &t, te);
            lastErr = NONE;
            if (t != before) {
                // The input need not end in a NUL: the stepper must stop at its end.
                CharStep *step = FromCharStep(const_cast<char *>(s));
                step->SetEnd(const_cast<char *>(se));
                const char *next = step->Next();
                delete step;
                s = next > se || next <= s ? s + 1 : next;
                substituted = true;
                continue;
            }
        }
        if (s == se) {
            if (retlen)
                *retlen = int(t - fastBuf);
            t[0] = t[1] = '\0';
            if (substituted && lastErr == NONE)
                lastErr = NOMAPPING;
            return fastBuf;
        }
        if (lastErr == NOMAPPING || (lastErr == PARTIALCHAR && EndsInsideChar(te - t)))
            return nullptr;
        lastErr = NONE;
        // Grow, keeping what was converted, and carry on from the cursors.
        int used = int(t - fastBuf);
        int grown = fastSize * 2;
        char *bigger = new char[grown];
        memcpy(bigger, fastBuf, used);
        delete[] fastBuf;
        fastBuf = bigger;
        fastSize = grown;
        t = fastBuf + used;
    }
}

void CharSetCvt::printmap(unsigned short from, unsigned short via, unsigned short to)
{
    if (to == 0xFFFE)
        zvdebug.printf("%04x -> %04x -> unknown\n", from, via);
    else
        zvdebug.printf("%04x -> %04x -> %04x\n", from, via, to);
}

void CharSetCvt::printmap(unsigned short from, unsigned short to)
{
    zvdebug.printf("%04x -> %04x\n", from, to);
}

CharStep *CharSetCvt::FromCharStep(char *p)
{
    return new CharStep(p);
}

CharStep *CharSetCvtFromUTF8::FromCharStep(char *p)
{
    return new CharStepUTF8(p);
}

unsigned short CharSetCvt::MapThru(unsigned short key, const MapEnt *table, int count,
                                   unsigned short dflt)
{
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (table[mid].key == key)
            return table[mid].val;
        if (table[mid].key > key)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return dflt;
}

int CharSetCvt::ReadUTF8(const unsigned char *s, const unsigned char *se, int maxBytes,
                         unsigned int &cp)
{
    unsigned char c = *s;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int trail = bytesFromUTF8[c];
    // Only the shortest forms of scalar values: no C0/C1 leads, no leads past F4.
    if (trail < 1 || trail > 3 || c < 0xC2 || c > 0xF4 || trail + 1 > maxBytes) {
        lastErr = NOMAPPING;
        return 0;
    }
    unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    unsigned long v = c;
    for (int i = 1; i <= trail; i++) {
        if (s + i >= se) {
            lastErr = PARTIALCHAR;
            return 0;
        }
        unsigned char b = s[i];
        if (b < lo || b > hi) {
            lastErr = NOMAPPING;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) + b;
    }
    cp = static_cast<unsigned int>(v - offsetsFromUTF8[trail]);
    return trail + 1;
}

int CharSetCvt::WriteUTF8(unsigned int cp, unsigned char *t, const unsigned char *te)
{
    int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (te - t < n)
        return 0;
    switch (n) {
    case 1:
        t[0] = static_cast<unsigned char>(cp);
        break;
    case 2:
        t[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        t[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        t[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        t[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        t[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    default:
        t[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        t[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        t[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        t[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return n;
}
