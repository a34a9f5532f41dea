// StrVarName: composing indexed variable names without ever overrunning the fixed buffer.
#include "support/strvarname.h"

// Formats the index or indexes into a local buffer, then has Build join them to the name, in
// varName when the result fits and in spill otherwise. The inherited buffer ends up pointing at
// storage the object owns, so the text lasts no longer than the StrVarName.
StrVarName::StrVarName(const StrPtr &name, int x)
{
    char num[24];
    char *digits = StrPtr::Itoa64(x, num + sizeof(num));
    Build(name, digits, static_cast<int>(num + sizeof(num) - 1 - digits));
}

StrVarName::StrVarName(const StrPtr &name, int x, int y)
{
    // Two ints take at most 11 characters each, so 23 with the comma.
    char suffix[48];
    char num[24];
    char *first = StrPtr::Itoa64(x, num + sizeof(num));
    int n = static_cast<int>(num + sizeof(num) - 1 - first);
    std::memcpy(suffix, first, static_cast<unsigned>(n));
    suffix[n++] = ',';
    char *second = StrPtr::Itoa64(y, num + sizeof(num));
    int m = static_cast<int>(num + sizeof(num) - 1 - second);
    std::memcpy(suffix + n, second, static_cast<unsigned>(m));
    Build(name, suffix, n + m);
}

void StrVarName::Build(const StrPtr &name, const char *suffix, int suffixLength)
{
    unsigned nameLength = static_cast<unsigned>(name.Length());
    unsigned total = nameLength + static_cast<unsigned>(suffixLength);
    // Strictly less, to keep a byte for the NUL: 63 characters fit, 64 go to spill.
    if (total < sizeof(varName)) {
        std::memcpy(varName, name.Text(), nameLength);
        std::memcpy(varName + nameLength, suffix, static_cast<unsigned>(suffixLength));
        varName[total] = 0;
        buffer = varName;
    } else {
        // Form field tags and server variables can be any length: take the heap, not a cut.
        spill.Set(name.Text(), nameLength);
        spill.Append(suffix, static_cast<unsigned>(suffixLength));
        buffer = spill.Text();
    }
    length = static_cast<int>(total);
}
