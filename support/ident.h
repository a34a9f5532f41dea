// Ident: the program's identification text (a what-string naming the build) and its date, and
// the lines a version request prints. Leans on the generated build id and OpenSSL's version.
#pragma once

class StrBuf;

class Ident
{
public:
    Ident();
    Ident(const char *ident, const char *date) : ident(ident), date(date) {}

    // Mode 2 names the memory manager; mode 0 the built-in extensions and threading.
    void GetMessage(StrBuf *out, int mode = 0) const;
    const char *GetIdent() const { return ident; }
    const char *GetDate() const { return date; }

private:
    const char *ident;
    const char *date;
};
