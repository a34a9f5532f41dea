// The simple case-folding tables behind CharSetCvt::Utf8Fold, generated into casefoldtables.cc:
// the Basic Multilingual Plane, and plane 1 stored without its plane.
#pragma once

#include "i18n/charsetcvt.h"

extern const CharSetCvt::MapEnt caseFold[];
extern const int caseFoldCount;
extern const CharSetCvt::MapEnt extendedCaseFold[];
extern const int extendedCaseFoldCount;
