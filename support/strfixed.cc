// StrFixed: storage replacement for the fixed-size transfer buffer.
#include "support/strfixed.h"

void StrFixed::SetBufferSize(unsigned n)
{
    if (owned && n == static_cast<unsigned>(length))
        return;
    delete[] owned;
    owned = n ? new char[n] : nullptr;
    buffer = owned ? owned : const_cast<char *>("");
    length = static_cast<int>(n);
}
