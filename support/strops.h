// StrOps: static string utilities over StrPtr and StrBuf texts (support/strbuf.h).
// The expanders substitute named variables of a StrDict into a text.
#pragma once

class StrBuf;
class StrDict;
class StrPtr;

class StrOps
{
public:
    // Message formats: %name% (unset gives nothing), %% a percent sign, %'text'% a literal, and
    // [pre%name%post|alt], which gives pre, value and post when the value is set and not empty,
    // else alt. Appends to out.
    static void Expand2(StrBuf &out, const StrPtr &format, StrDict &dict);

    // Plain %name% substitution: %% gives %, unknown names stay as written (and are set, empty,
    // in missing when given). Appends to out.
    static void Expand(StrBuf &out, const StrPtr &text, StrDict &dict, StrDict *missing = nullptr);
};
