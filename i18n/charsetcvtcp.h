// UTF-8 <-> the double-byte code pages 949 (Unified Hangul Code), 936 (GBK) and 950 (Big5): one
// table-driven converter pair, specialised by the generated tables in cjktable_cp9xx.cc.
#pragma once

#include "i18n/charsetcvt.h"

// Splits each converter into a base class that holds the conversion loop and a small class per
// code page that supplies the table. The constructor of the small class hands its static table and
// the entry count to the base, whose Cvt searches them for characters beyond ASCII. Towards UTF-8
// the small class also answers, through isDoubleByte, how many bytes a character has.
class CharSetCvtUTF8toCp : public CharSetCvtFromUTF8
{
public:
    CharSetCvtUTF8toCp(const MapEnt *table, int count) : table(table), count(count) {}
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

private:
    // Not owned: it points at a static array of the derived class, which clones share.
    const MapEnt *table;
    int count;
};

class CharSetCvtCptoUTF8 : public CharSetCvt
{
public:
    CharSetCvtCptoUTF8(const MapEnt *table, int count) : table(table), count(count) {}
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
    // Cvt asks this for the first byte of each character, ASCII included, so it must be false
    // below 0x80.
    virtual bool isDoubleByte(int byte) = 0;

private:
    const MapEnt *table;
    int count;
};

class CharSetCvtUTF8toCp949 : public CharSetCvtUTF8toCp
{
public:
    // MapCount must stay static, since it is called here before the base class has been
    // constructed.
    CharSetCvtUTF8toCp949() : CharSetCvtUTF8toCp(UCS2toCp949, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;

    // Declared without a bound, so its size cannot be taken here and MapCount has to agree with
    // the definition.
    static const MapEnt UCS2toCp949[];
    static int MapCount();
};

class CharSetCvtCp949toUTF8 : public CharSetCvtCptoUTF8
{
public:
    CharSetCvtCp949toUTF8() : CharSetCvtCptoUTF8(Cp949toUCS2, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    CharStep *FromCharStep(char *p) override;
    bool isDoubleByte(int byte) override;

    static const MapEnt Cp949toUCS2[];
    static int MapCount();
};

class CharSetCvtUTF8toCp936 : public CharSetCvtUTF8toCp
{
public:
    CharSetCvtUTF8toCp936() : CharSetCvtUTF8toCp(UCS2toCp936, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;

    static const MapEnt UCS2toCp936[];
    static int MapCount();
};

class CharSetCvtCp936toUTF8 : public CharSetCvtCptoUTF8
{
public:
    CharSetCvtCp936toUTF8() : CharSetCvtCptoUTF8(Cp936toUCS2, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    CharStep *FromCharStep(char *p) override;
    bool isDoubleByte(int byte) override;

    static const MapEnt Cp936toUCS2[];
    static int MapCount();
};

class CharSetCvtUTF8toCp950 : public CharSetCvtUTF8toCp
{
public:
    CharSetCvtUTF8toCp950() : CharSetCvtUTF8toCp(UCS2toCp950, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;

    static const MapEnt UCS2toCp950[];
    static int MapCount();
};

class CharSetCvtCp950toUTF8 : public CharSetCvtCptoUTF8
{
public:
    CharSetCvtCp950toUTF8() : CharSetCvtCptoUTF8(Cp950toUCS2, MapCount()) {}
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    CharStep *FromCharStep(char *p) override;
    bool isDoubleByte(int byte) override;

    static const MapEnt Cp950toUCS2[];
    static int MapCount();
};
