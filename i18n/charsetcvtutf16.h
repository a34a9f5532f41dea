// The UTF-16 and UTF-32 converters: UTF-8 to and from either, in either byte order, with or
// without a byte-order mark at the start of a text.
#pragma once

#include "i18n/charsetcvt.h"

class CharSetCvtUTF16 : public CharSetCvtFromUTF8
{
public:
    // byteOrder 1 little-endian, 0 big-endian, -1 little-endian by default; bom 1 when the text
    // carries a byte-order mark.
    CharSetCvtUTF16(int byteOrder = -1, int bom = 0)
        : fileByteOrder(byteOrder), bom(bom), littleEndian(byteOrder != 0)
    {
    }

    void IgnoreBOM() override
    {
        checkBOM = 1;
        needMark = bom;
        littleEndian = fileByteOrder != 0;
    }

protected:
    int fileByteOrder;
    int bom;
    bool littleEndian; // the current order; a reader switches it on a reversed mark
    int needMark = 0;  // a writer has yet to write the mark of this text
};

class CharSetCvtUTF816 : public CharSetCvtUTF16
{
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
};

class CharSetCvtUTF168 : public CharSetCvtUTF16
{
public:
    CharSetCvtUTF168(int byteOrder = -1, int bom = 0) : CharSetCvtUTF16(byteOrder, bom)
    {
        readsUTF8 = false;
    }
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
    CharStep *FromCharStep(char *p) override;
};

class CharSetCvtUTF832 : public CharSetCvtUTF16
{
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
};

class CharSetCvtUTF328 : public CharSetCvtUTF16
{
public:
    CharSetCvtUTF328(int byteOrder = -1, int bom = 0) : CharSetCvtUTF16(byteOrder, bom)
    {
        readsUTF8 = false;
    }
    CharSetCvt *Clone() override;
    CharSetCvt *ReverseCvt() override;
    int Cvt(const char **sourcep, const char *se, char **targetp, char *te) override;
    CharStep *FromCharStep(char *p) override;
};
