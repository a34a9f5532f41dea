// The texts of a StrArray (NULs within them kept), in its order, for comparing with what a test
// expects.
#pragma once

#include <string>
#include <vector>

#include "support/strarray.h"
#include "support/strbuf.h"

inline std::vector<std::string> Texts(const StrArray &a)
{
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i)
        out.emplace_back(a.Get(i)->Text(), a.Get(i)->Length());
    return out;
}
