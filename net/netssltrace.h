// Helpers shared by the TLS files: the "ssl" debug level, OpenSSL's queued error as text, the
// step traces ("%s Successfully called." / "%s Failed: %s") and one-line X.509 names.
#pragma once

#include <openssl/err.h>
#include <openssl/x509.h>

#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace netssl {

inline bool Traced(int level)
{
    return zvdebug.Level(DT_SSL) >= level;
}

// The text of the oldest queued library error (empty when none), leaving the queue alone.
inline unsigned long PeekError(StrBuf &text)
{
    unsigned long code = ERR_peek_error();
    text.Clear();
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text.Set(buf);
    }
    return code;
}

// After a step: traces its outcome at level 3 (a failure at level 1 when it ends the operation).
inline bool StepOk(const char *step, bool ok, bool fatal = true)
{
    StrBuf text;
    unsigned long code = PeekError(text);
    if (ok && !code) {
        if (Traced(3))
            zvdebug.printf("%s Successfully called.\n", step);
        return true;
    }
    if (Traced(fatal && !ok ? 1 : 3))
        zvdebug.printf("%s Failed: %s\n", step, text.Length() ? text.Text() : "failed");
    return ok;
}

inline void OneLine(X509_NAME *name, StrBuf &out)
{
    out.Clear();
    if (!name) {
        out.Set("null");
        return;
    }
    char *s = X509_NAME_oneline(name, nullptr, 0);
    out.Set(s ? s : "null");
    OPENSSL_free(s);
}

} // namespace netssl
