// StrDict: the abstract dictionary of named string variables, with the indexed-name rule
// ('name3', 'name0,1') and its iterators. Leans on the string types; the concrete dictionaries
// (StrPtrDict, StrBufDict, BufferDict, StrBufTree) come with this header.
#pragma once

#include "support/strbuf.h"

#include <cstdio>

class Error;
class StrDict;

// A cursor over a dictionary's variables.
class StrDictIterator
{
public:
    virtual ~StrDictIterator() = default;
    // 1 when the cursor stands on a variable (filling both), else 0.
    virtual int Get(StrRef &var, StrRef &val) = 0;
    virtual void Next() = 0;
    virtual void Reset() = 0;
};

// Walks VGetVarX positions from 0.
class StrDictBasicIterator : public StrDictIterator
{
public:
    explicit StrDictBasicIterator(StrDict *d) : dict(d) {}
    int Get(StrRef &var, StrRef &val) override;
    void Next() override { ++pos; }
    void Reset() override { pos = 0; }

private:
    StrDict *dict;
    int pos = 0;
};

class StrDict
{
public:
    StrDict() = default;
    // The iterator belongs to one dictionary; a copy makes its own when asked.
    StrDict(const StrDict &) {}
    StrDict &operator=(const StrDict &) { return *this; }
    virtual ~StrDict();

    // The dictionary's one iterator, reset to the first variable.
    virtual StrDictIterator *GetIterator();

    virtual void StartArrayObject(const StrPtr &) {}
    virtual void EndArrayObject() {}

    virtual StrPtr *VGetVar(const StrPtr &var) = 0;
    virtual void VSetVar(const StrPtr &var, const StrPtr &val);
    virtual void VSetVar(const StrPtr &var, int val);
    virtual void VSetVar(const StrPtr &var, bool val);
    virtual void VSetVar(const StrPtr &var, long long val);
    virtual void VSetVar(const StrPtr &var, long val);
    virtual void VSetVar(const StrPtr &var, int x, const StrPtr &val);
    virtual void VSetVar(const StrPtr &var, int x, int y, const StrPtr &val);
    virtual void VSetVar(const StrPtr &var, int x, int val);
    virtual void VSetVar(const StrPtr &var, int x, int y, int val);
    virtual void VSetVar(const StrPtr &var, int x, bool val);
    virtual void VSetVar(const StrPtr &var, int x, int y, bool val);
    virtual void VSetVar(const StrPtr &var, int x, long long val);
    virtual void VSetVar(const StrPtr &var, int x, int y, long long val);
    virtual void VSetVar(const StrPtr &var, int x, long val);
    virtual void VSetVar(const StrPtr &var, int x, int y, long val);
    virtual void VRemoveVar(const StrPtr &) {}
    virtual int VGetVarX(int, StrRef &, StrRef &) { return 0; }
    virtual void VSetError(const StrPtr &var, Error *e);
    virtual void VClear() {}
    virtual void VReset() {}
    virtual int VGetCount() = 0;

    void SetVar(const char *var) { VSetVar(StrRef(var), StrRef::null); }
    void SetVar(const char *var, const char *val)
    {
        if (val)
            VSetVar(StrRef(var), StrRef(val));
    }
    void SetVar(const char *var, const StrPtr *val)
    {
        if (val)
            VSetVar(StrRef(var), *val);
    }
    void SetVar(const char *var, const StrPtr &val) { VSetVar(StrRef(var), val); }
    void SetVar(const StrPtr &var, const StrPtr &val) { VSetVar(var, val); }
    void SetVar(const StrPtr &var, const StrPtr *val)
    {
        if (val)
            VSetVar(var, *val);
    }
    void SetVar(const char *var, int val) { VSetVar(StrRef(var), val); }
    void SetVar(const char *var, long val) { VSetVar(StrRef(var), val); }
    void SetVar(const char *var, long long val) { VSetVar(StrRef(var), val); }
    void SetVar(const StrPtr &var, int val) { VSetVar(var, val); }
    void SetVar(const StrPtr &var, long val) { VSetVar(var, val); }
    void SetVar(const StrPtr &var, long long val) { VSetVar(var, val); }
    void SetVar(const StrPtr &var, int x, const StrPtr &val) { VSetVar(var, x, val); }
    void SetVar(const StrPtr &var, int x, int y, const StrPtr &val) { VSetVar(var, x, y, val); }
    void SetVar(const char *var, int x, const StrPtr &val) { VSetVar(StrRef(var), x, val); }
    void SetVar(const char *var, int x, int y, const StrPtr &val)
    {
        VSetVar(StrRef(var), x, y, val);
    }

    // Splits 'name=value' at the first '='; without one, a name with an empty value.
    void SetVarV(const char *line);
    // Each argument as a nameless variable (positional arguments on the wire).
    void SetArgv(int argc, char *const *argv);

    void ReplaceVar(const char *var, const char *val);
    void ReplaceVar(const StrPtr &var, const StrPtr &val);
    void RemoveVar(const char *var) { VRemoveVar(StrRef(var)); }
    void RemoveVar(const StrPtr &var) { VRemoveVar(var); }

    StrPtr *GetVar(const char *var) { return VGetVar(StrRef(var)); }
    StrPtr *GetVar(const StrPtr &var) { return VGetVar(var); }
    // A missing variable is reported through VSetError.
    StrPtr *GetVar(const char *var, Error *e) { return GetVar(StrRef(var), e); }
    StrPtr *GetVar(const StrPtr &var, Error *e);
    StrPtr *GetVar(const StrPtr &var, int x);
    StrPtr *GetVar(const StrPtr &var, int x, int y);
    StrPtr *GetVar(const char *var, int x) { return GetVar(StrRef(var), x); }
    StrPtr *GetVar(const char *var, int x, int y) { return GetVar(StrRef(var), x, y); }
    StrPtr *GetVar(const StrPtr &var, int x, Error *e);
    int GetVar(int i, StrRef &var, StrRef &val) { return VGetVarX(i, var, val); }
    int GetVarCount() { return VGetCount(); }

    // The first variable whose name equals this one ignoring ASCII case; 1 when found.
    int GetVarCCompare(const char *var, StrBuf &val) { return GetVarCCompare(StrRef(var), val); }
    int GetVarCCompare(const StrPtr &var, StrBuf &val);

    void Clear() { VClear(); }
    void Reset() { VReset(); }

    // Replaces this dictionary's variables by the other's, in its iterator's order.
    void CopyVars(StrDict &other);

    // 'name=value' lines.
    int Save(FILE *out);
    int Load(FILE *in);

protected:
    StrDictIterator *iterator = nullptr;
};

#include "support/bufferdict.h"
#include "support/strbufdict.h"
#include "support/strbuftree.h"
#include "support/strptrdict.h"
#include "support/strvarname.h"
