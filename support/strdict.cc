// StrDict: the non-virtual operations over the virtual primitives, the numeric and indexed
// setters, the basic iterator, and the 'name=value' file form.
#include "support/strdict.h"

#include "msgs/msgsupp.h"
#include "support/error.h"

// Builds the shared dictionary behaviour on a few virtual primitives. The typed and indexed
// setters turn their arguments into one name and one text and end in the two-string VSetVar, which
// a concrete dictionary overrides. Searching and saving walk VGetVarX positions from 0, while
// copying uses the source's own iterator, so the concrete class decides the order. The basic
// iterator keeps just a position and asks its dictionary for the variable there.
int StrDictBasicIterator::Get(StrRef &var, StrRef &val)
{
    return dict->VGetVarX(pos, var, val);
}

StrDict::~StrDict()
{
    delete iterator;
}

StrDictIterator *StrDict::GetIterator()
{
    // Made on first use and then shared: a second call rewinds a walk still in progress, so walks
    // of one dictionary cannot be nested.
    if (!iterator)
        iterator = new StrDictBasicIterator(this);
    iterator->Reset();
    return iterator;
}

// A dictionary that does not override this silently ignores settings, including those from the
// typed setters.
void StrDict::VSetVar(const StrPtr &, const StrPtr &) {}

void StrDict::VSetVar(const StrPtr &var, int val)
{
    // The cast selects the overload that formats; without it this call would pick itself again and
    // recurse.
    VSetVar(var, static_cast<long long>(val));
}

void StrDict::VSetVar(const StrPtr &var, bool val)
{
    VSetVar(var, StrRef(val ? "1" : "0", 1));
}

void StrDict::VSetVar(const StrPtr &var, long long val)
{
    // The longest value, -9223372036854775808, takes 20 characters and a NUL. Itoa64 fills the
    // array backwards from its end.
    char num[24];
    VSetVar(var, StrRef(StrPtr::Itoa64(val, num + sizeof(num))));
}

void StrDict::VSetVar(const StrPtr &var, long val)
{
    VSetVar(var, static_cast<long long>(val));
}

void StrDict::VSetVar(const StrPtr &var, int x, const StrPtr &val)
{
    VSetVar(StrVarName(var, x), val);
}

void StrDict::VSetVar(const StrPtr &var, int x, int y, const StrPtr &val)
{
    VSetVar(StrVarName(var, x, y), val);
}

namespace {

// The result points into the caller's num, which must outlive its use.
StrRef Decimal(long long v, char (&num)[24])
{
    return StrRef(StrPtr::Itoa64(v, num + sizeof(num)));
}

} // namespace

void StrDict::VSetVar(const StrPtr &var, int x, int val)
{
    VSetVar(var, x, static_cast<long long>(val));
}

void StrDict::VSetVar(const StrPtr &var, int x, int y, int val)
{
    VSetVar(var, x, y, static_cast<long long>(val));
}

void StrDict::VSetVar(const StrPtr &var, int x, bool val)
{
    VSetVar(var, x, StrRef(val ? "1" : "0", 1));
}

void StrDict::VSetVar(const StrPtr &var, int x, int y, bool val)
{
    VSetVar(var, x, y, StrRef(val ? "1" : "0", 1));
}

void StrDict::VSetVar(const StrPtr &var, int x, long long val)
{
    char num[24];
    VSetVar(var, x, Decimal(val, num));
}

void StrDict::VSetVar(const StrPtr &var, int x, int y, long long val)
{
    char num[24];
    VSetVar(var, x, y, Decimal(val, num));
}

void StrDict::VSetVar(const StrPtr &var, int x, long val)
{
    VSetVar(var, x, static_cast<long long>(val));
}

void StrDict::VSetVar(const StrPtr &var, int x, int y, long val)
{
    VSetVar(var, x, y, static_cast<long long>(val));
}

void StrDict::VSetError(const StrPtr &var, Error *e)
{
    e->Set(MsgSupp::NoParm) << var;
}

void StrDict::SetVarV(const char *line)
{
    const char *eq = std::strchr(line, '=');
    if (!eq) {
        VSetVar(StrRef(line), StrRef::null);
        return;
    }
    StrBuf var;
    // For "a=b=c", eq - line is 1: the name is "a" and the value "b=c".
    var.Set(line, static_cast<unsigned>(eq - line));
    VSetVar(var, StrRef(eq + 1));
}

void StrDict::SetArgv(int argc, char *const *argv)
{
    for (int i = 0; i < argc; ++i)
        VSetVar(StrRef::null, StrRef(argv[i]));
}

void StrDict::ReplaceVar(const char *var, const char *val)
{
    // A null value leaves the old variable in place instead of removing it.
    if (!val)
        return;
    ReplaceVar(StrRef(var), StrRef(val));
}

void StrDict::ReplaceVar(const StrPtr &var, const StrPtr &val)
{
    // Removed first, because setting alone may add a second value under the name, as StrBufTree
    // does.
    if (VGetVar(var))
        VRemoveVar(var);
    VSetVar(var, val);
}

StrPtr *StrDict::GetVar(const StrPtr &var, Error *e)
{
    // e is touched only when the variable is missing, and the caller still gets null.
    StrPtr *val = VGetVar(var);
    if (!val)
        VSetError(var, e);
    return val;
}

StrPtr *StrDict::GetVar(const StrPtr &var, int x)
{
    return VGetVar(StrVarName(var, x));
}

StrPtr *StrDict::GetVar(const StrPtr &var, int x, int y)
{
    return VGetVar(StrVarName(var, x, y));
}

StrPtr *StrDict::GetVar(const StrPtr &var, int x, Error *e)
{
    StrVarName name(var, x);
    return GetVar(name, e);
}

int StrDict::GetVarCCompare(const StrPtr &var, StrBuf &val)
{
    StrRef name, value;
    for (int i = 0; VGetVarX(i, name, value); ++i) {
        if (StrPtr::CCompare(name.Text(), var.Text()) != 0)
            continue;
        // The value may be the out buffer's own storage: then it already holds it.
        if (value.Text() != val.Text())
            val.Set(value);
        return 1;
    }
    val.Clear();
    return 0;
}

void StrDict::CopyVars(StrDict &other)
{
    // Copying from itself would clear the variables before they were read.
    if (&other == this)
        return;
    VClear();
    StrDictIterator *it = other.GetIterator();
    StrRef var, val;
    for (; it->Get(var, val); it->Next())
        VSetVar(var, val);
}

int StrDict::Save(FILE *out)
{
    StrRef var, val;
    for (int i = 0; VGetVarX(i, var, val); ++i)
        std::fprintf(out, "%s=%s\n", var.Text(), val.Text());
    return 1;
}

int StrDict::Load(FILE *in)
{
    char line[4097];
    // The width leaves room for the NUL. The newline ending the format skips any run of white
    // space, so blank lines between entries and leading blanks of the next line vanish.
    while (std::fscanf(in, "%4096[^\n]\n", line) == 1) {
        if (line[0] == '#')
            continue;
        char *eq = std::strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        // The '=' has become the name's NUL. Name and value both lie in line, which the next read
        // overwrites.
        VSetVar(StrRef(line, static_cast<int>(eq - line)), StrRef(eq + 1));
    }
    return 1;
}
