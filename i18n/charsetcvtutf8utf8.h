// CharSetCvtUTF8UTF8: UTF-8 to a file's UTF-8 form and back: optional byte-order mark, optional
// validation of what is read from the file.
#pragma once

#include "i18n/charsetcvt.h"
#include "i18n/charsetvalid.h"

class CharSetCvtUTF8UTF8 : public CharSetCvtFromUTF8
{
public:
    enum Flags
    {
        UTF8_WRITE_BOM = 1, // the file's form carries a mark
        UTF8_VALID_CHECK = 2
    };

    // direction 1: to the file's form; -1: from it. Only the reading direction validates.
    CharSetCvtUTF8UTF8(int direction, int flags);
    ~CharSetCvtUTF8UTF8() override;

    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;

private:
    int direction;
    int flags;
    CharSetUTF8Valid *validator = nullptr;
};
