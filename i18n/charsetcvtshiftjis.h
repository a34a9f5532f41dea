// UTF-8 <-> Shift-JIS (Microsoft code page 932), by the generated tables in cjktable_shiftjis.cc
// and the computed user-defined area at leads F0-F9.
#pragma once

#include "i18n/charsetcvt.h"

class CharSetCvtUTF8toShiftJis : public CharSetCvtFromUTF8
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

    static const MapEnt UCS2toShiftJis[];
    static int MapCount();
};

class CharSetCvtShiftJistoUTF8 : public CharSetCvt
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
    CharStep *FromCharStep(char *p) override;

    static const MapEnt ShiftJistoUCS2[];
    static int MapCount();
};
