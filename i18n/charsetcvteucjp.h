// UTF-8 <-> EUC-JP (JIS X 0208, half-width katakana after 8E, JIS X 0212 after 8F, with the
// Microsoft-compatible choices), by the generated tables in cjktable_eucjp.cc and the computed
// user-defined rows F5-FE of both planes.
#pragma once

#include "i18n/charsetcvt.h"

class CharSetCvtUTF8toEUCJP : public CharSetCvtFromUTF8
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

    static const MapEnt UCS2toEUCJP[];
    static int MapCount();
};

class CharSetCvtEUCJPtoUTF8 : public CharSetCvt
{
public:
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
    CharStep *FromCharStep(char *p) override;

    static const MapEnt EUCJPtoUCS2[];
    static int MapCount();
};
