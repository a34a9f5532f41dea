// The single-byte converters: ISO 8859-1, computed, and the table charsets of SimpleCharSet.
#pragma once

#include "i18n/charsetcvt.h"

struct SimpleCharSet;

class CharSetCvtUTF8to8859_1 : public CharSetCvtFromUTF8
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
};

class CharSetCvt8859_1toUTF8 : public CharSetCvt
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
};

class CharSetCvtUTF8toSimple : public CharSetCvtFromUTF8
{
public:
    explicit CharSetCvtUTF8toSimple(const SimpleCharSet *row) : row(row) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

private:
    const SimpleCharSet *row;
};

class CharSetCvtSimpletoUTF8 : public CharSetCvt
{
public:
    explicit CharSetCvtSimpletoUTF8(const SimpleCharSet *row) : row(row) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

    // Windows-1252 whose undefined bytes 81, 8D, 8F, 90 and 9D read as the Cyrillic letters that
    // Windows-1251 has there.
    static CharSetCvt *NewCP1252x();

private:
    const SimpleCharSet *row;
};
