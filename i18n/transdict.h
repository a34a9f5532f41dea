// TransDict: a dictionary seen in the client's charset over an inner dictionary held in another
// (UTF-8 on the wire); its own pairs cache what was translated. Leans on StrBufDict and CharSetCvt.
#pragma once

#include "support/strdict.h"

class CharSetCvt;
class Error;

class TransDict : public StrBufDict
{
public:
    // Owns the converter (inner charset to outer) and the reverse it makes of it; the inner
    // dictionary and the error sink (may be null) stay the caller's.
    TransDict(StrDict *inner, CharSetCvt *cvt, Error *e);
    ~TransDict() override;
    TransDict(const TransDict &) = delete;
    TransDict &operator=(const TransDict &) = delete;

    StrPtr *VGetVar(const StrPtr &var) override;
    void VSetVar(const StrPtr &var, const StrPtr &val) override;
    using StrBufDict::VSetVar;
    int VGetVarX(int i, StrRef &var, StrRef &val) override;
    void VSetError(const StrPtr &var, Error *e) override;

    // Each argument as a nameless variable, up to the first that cannot be translated.
    void SetArgv(int argc, char *const *argv);

    void ResetTransErr(CharSetCvt *cvt);
    void SetTransErr(CharSetCvt *cvt, const StrPtr &var);

    StrDict *Inner() const { return inner; }
    CharSetCvt *ForwardCvt() const { return fromInner; }
    CharSetCvt *ReverseCvt() const { return toInner; }
    int LastTransErr() const { return transErr; }

private:
    StrDict *inner;
    CharSetCvt *fromInner;
    CharSetCvt *toInner;
    int transErr = 0;
    Error *sink;
    // Kept for the caller's inspection only: it may be a password, so no message carries it.
    StrBuf untranslatable;
};
