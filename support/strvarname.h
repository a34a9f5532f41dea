// StrVarName: the name of an indexed variable, 'name' + index or 'name' + index + ',' + index.
// Held in a 64-byte buffer; a longer name moves to the heap rather than being cut or overrun.
#pragma once

#include "support/strbuf.h"

class StrVarName : public StrPtr
{
public:
    StrVarName(const StrPtr &name, int x);
    StrVarName(const StrPtr &name, int x, int y);
    StrVarName(const StrVarName &) = delete;
    StrVarName &operator=(const StrVarName &) = delete;

private:
    void Build(const StrPtr &name, const char *suffix, int suffixLength);

    char varName[64];
    StrBuf spill;
};
