// TransDictQues: inner values converted with "?" for what the outer charset cannot hold, each
// read appended to the view's own pairs.
#include "i18n/transdictques.h"

#include "i18n/charsetcvt.h"
#include "i18n/transdict.h"

TransDictQues::TransDictQues(TransDict &from) : inner(from.Inner()), cvt(from.ForwardCvt()) {}

TransDictQues::~TransDictQues() = default;

StrPtr *TransDictQues::VGetVar(const StrPtr &var)
{
    StrPtr *v = inner->VGetVar(var);
    if (!v)
        return nullptr;
    int len = 0;
    const char *t = cvt->FastCvtQues(v->Text(), v->Length(), &len);
    if (!t)
        return nullptr;
    // Reads find a name's first pair, so the fresh value replaces an earlier one.
    StrBufDict::VRemoveVar(var);
    StrBufDict::VSetVar(var, StrRef(t, len));
    return StrBufDict::VGetVar(var);
}

int TransDictQues::VGetVarX(int i, StrRef &var, StrRef &val)
{
    StrRef n, v;
    if (!inner->VGetVarX(i, n, v))
        return 0;
    int len = 0;
    const char *t = cvt->FastCvt(v.Text(), v.Length(), &len);
    if (!t)
        return 0;
    StrBufDict::VSetVar(n, StrRef(t, len));
    return StrBufDict::VGetVarX(VGetCount() - 1, var, val);
}
