// StrMs: a number of milliseconds as a short text in seconds for progress and debug lines
// (.005, 1.23, 12.3, 123). The text lives in the object.
#pragma once

#include "support/strptr.h"

class StrMs : public StrPtr
{
public:
    explicit StrMs(int ms);
    StrMs(const StrMs &) = delete;
    StrMs &operator=(const StrMs &) = delete;

private:
    char buf[36];
};
