// Ident.
#include "support/ident.h"

#include <openssl/opensslv.h>

#include "cmake/zvbuild.h"
#include "support/strbuf.h"

namespace {

// A what-string: the four-character marker and the build id, readable from the binary.
const struct IdentText
{
    // Filled once by a constructor at program start; Ident objects built by default point into
    // this array instead of copying it.
    char text[128];
    IdentText()
    {
        static const char marker[] = "@(#)";
        int n = 0;
        for (const char *p = marker; *p; ++p)
            text[n++] = *p;
        // Stopping at 127 keeps the last element for the terminator, so after the four marker
        // characters at most 123 characters of the build id fit; a longer id is cut.
        for (const char *p = zvBuildId; *p && n < 127; ++p)
            text[n++] = *p;
        text[n] = '\0';
    }
} identText;

} // namespace

Ident::Ident() : ident(identText.text), date(zvBuildDate) {}

// Replaces what out held. The Rev. line skips the marker, so "@(#)X" prints as "X"; a non-empty
// ident must therefore begin with four characters to skip.
void Ident::GetMessage(StrBuf *out, int mode) const
{
    out->Clear();
    *out << "ZV version-control client library\n"
         << "Copyright the ZV developers. All rights reserved.\n"
         << "This product includes software developed by the OpenSSL Project\n"
         << "for use in the OpenSSL Toolkit (http://www.openssl.org/)\n"
         << "Version of OpenSSL Libraries: " << OPENSSL_VERSION_TEXT << "\n"
         << "See 'zv help [ -l ] legal' for additional license information on\n"
         << "these licenses and others.\n";
    // A mode other than 0 or 2 adds neither block.
    if (mode == 2)
        *out << "Using no memory manager.\n";
    else if (mode == 0)
        *out << "Extensions/scripting support built-in.\n"
             << "Parallel sync threading built-in.\n";
    *out << "Rev. " << (ident[0] ? ident + 4 : ident) << " (" << date << ").\n";
}
