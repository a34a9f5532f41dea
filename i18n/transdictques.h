// TransDictQues: a read-only view of a TransDict's inner dictionary in the outer charset, for
// unpacking server messages: characters that cannot be translated read as "?".
#pragma once

#include "support/strdict.h"

class CharSetCvt;
class TransDict;

class TransDictQues : public StrBufDict
{
public:
    // Borrows the inner dictionary and the forward converter of the TransDict.
    explicit TransDictQues(TransDict &from);
    ~TransDictQues() override;
    TransDictQues(const TransDictQues &) = delete;
    TransDictQues &operator=(const TransDictQues &) = delete;

    StrPtr *VGetVar(const StrPtr &var) override;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;

private:
    StrDict *inner;
    CharSetCvt *cvt;
};
