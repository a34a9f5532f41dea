// SpecWords: splits a form value into at most ten words (double quotes group) and joins words
// back, quoting the ones that need it. Leans on StrBuf.
#pragma once

#include "support/strbuf.h"

class SpecWords
{
public:
    static constexpr int MaxWords = 10;

    // Splits buf in place; wv holds the words and a null after the last. Returns the count.
    int Split();
    // buf = the first count words of wv, or empty when any of them is missing.
    void Join(int count);

    StrBuf buf;
    char *wv[MaxWords + 1] = {};
};
