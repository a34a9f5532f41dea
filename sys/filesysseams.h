// The services the file layer takes from parts built after it (settings, host facts, Unicode
// files, Apple files, case folding), each behind one function so that each later part plugs in
// at one place. Leans on StrBuf.
#pragma once

#include "support/strbuf.h"

class Error;
class FileSys;

namespace filesysseams {

// A setting (TEMP, TMP ...) in the path charset; false when it has no value.
bool Setting(const char *name, int charSet, StrBuf &value);
// The current directory as the host facts give it (PWD first); empty on failure.
void GetCwd(StrBuf &cwd);

// Advisory whole-file lock on a descriptor: 0 unlock, 1 shared, 2 exclusive. flock's result.
int LockFile(int fd, int type);
// A new descriptor that landed on 0, 1 or 2 moves above 2.
int CheckFd(int fd);
// Makes sure a standard descriptor is open.
void CheckStdio(int fd);

// The classes of the Unicode text types (12, 14, 15) and the Apple types (0x0201, 0x0202).
FileSys *CreateUnicode(int type, int lineType);
FileSys *CreateApple(int type);

// Folds a Unicode path in place; false when it cannot, and the caller lower-cases bytes.
bool Utf8Fold(StrBuf &text);

} // namespace filesysseams
