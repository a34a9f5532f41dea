// TransDict: reads convert the inner value into the outer charset and cache it; writes convert
// into the inner charset; failures report the variable's name into the error sink.
#include "i18n/transdict.h"

#include "i18n/charsetcvt.h"
#include "msgs/msgsupp.h"
#include "support/error.h"

// Takes over cvt and the reverse converter made from it, and the destructor deletes both; inner
// and the sink are not deleted here.
TransDict::TransDict(StrDict *inner, CharSetCvt *cvt, Error *e)
    : inner(inner), fromInner(cvt), toInner(cvt->ReverseCvt()), sink(e)
{
}

TransDict::~TransDict()
{
    delete fromInner;
    delete toInner;
}

void TransDict::ResetTransErr(CharSetCvt *cvt)
{
    cvt->ResetErr();
    if (sink)
        sink->Clear();
}

void TransDict::SetTransErr(CharSetCvt *cvt, const StrPtr &var)
{
    // transErr is set first because VSetError chooses its message by it. The sink is cleared on
    // success too, so it speaks for the latest operation only.
    transErr = cvt->LastErr();
    if (!sink)
        return;
    sink->Clear();
    if (transErr)
        VSetError(var, sink);
}

void TransDict::VSetVar(const StrPtr &var, const StrPtr &val)
{
    ResetTransErr(toInner);
    int len = 0;
    if (const char *t = toInner->FastCvt(val.Text(), val.Length(), &len)) {
        inner->VSetVar(var, StrRef(t, len));
        // Reads find a name's first pair: a new value replaces what the cache held.
        StrBufDict::VRemoveVar(var);
        StrBufDict::VSetVar(var, val);
    } else {
        // A value that does not convert reaches neither inner nor the cache, so an earlier value
        // of var stays in place.
        untranslatable.Set(val);
    }
    SetTransErr(toInner, var);
}

StrPtr *TransDict::VGetVar(const StrPtr &var)
{
    fromInner->ResetErr();
    toInner->ResetErr();
    ResetTransErr(fromInner);
    StrPtr *result = StrBufDict::VGetVar(var);
    if (!result) {
        int len = 0;
        const char *name = toInner->FastCvt(var.Text(), var.Length(), &len);
        if (!name) {
            untranslatable.Set(var);
            SetTransErr(toInner, var);
            return nullptr;
        }
        if (StrPtr *v = inner->VGetVar(StrRef(name, len))) {
            if (const char *t = fromInner->FastCvt(v->Text(), v->Length(), &len)) {
                // The converted value is cached and handed out from the cache, so the next read of
                // var skips both inner and the conversion.
                StrBufDict::VSetVar(var, StrRef(t, len));
                result = StrBufDict::VGetVar(var);
            } else {
                untranslatable.Set(v);
            }
        }
    }
    SetTransErr(fromInner, var);
    return result;
}

int TransDict::VGetVarX(int i, StrRef &var, StrRef &val)
{
    fromInner->ResetErr();
    ResetTransErr(fromInner);
    StrRef n, v;
    if (!inner->VGetVarX(i, n, v))
        return 0;
    StrBuf name, value;
    int len = 0;
    if (const char *t = fromInner->FastCvt(n.Text(), n.Length(), &len)) {
        name.Set(t, static_cast<unsigned>(len));
    } else {
        // A pair that does not convert is not dropped: index 3 yields variable3 for a bad name and
        // the word untranslatable for a bad value, so a walk over the indexes can go on.
        untranslatable.Set(n);
        name.Set("variable");
        name << i;
        SetTransErr(fromInner, n);
    }
    if (const char *t = fromInner->FastCvt(v.Text(), v.Length(), &len)) {
        value.Set(t, static_cast<unsigned>(len));
    } else {
        value.Set("untranslatable");
        untranslatable.Set(v);
        SetTransErr(fromInner, name);
    }
    StrBufDict::VSetVar(name, value);
    // name and value end with this call, so var and val are taken from the pair just stored in the
    // cache.
    return StrBufDict::VGetVarX(VGetCount() - 1, var, val);
}

void TransDict::VSetError(const StrPtr &var, Error *e)
{
    if (!transErr) {
        StrDict::VSetError(var, e);
        return;
    }
    // The value may be a password: the message names the variable only.
    e->Set(MsgSupp::NoTransVar) << var << "(not shown)";
}

void TransDict::SetArgv(int argc, char *const *argv)
{
    for (int i = 0; i < argc; i++) {
        // Arguments go in without a name. The loop ends at the first failure, which only a sink
        // can show; the arguments before it stay set.
        VSetVar(StrRef::null, StrRef(argv[i]));
        if (sink && sink->Test())
            break;
    }
}
