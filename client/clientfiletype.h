// The server's compact names for file types and digests turned into the file layer's codes:
// LookupType for a "type" code, clientFileDigestType for a "digestType" name.
#pragma once

#include "sys/filesystype.h"

class Error;
class StrPtr;

// A code of up to three base-36 characters: base type, line ending, compression. A null or
// empty code is text; a bad code sets a fatal MsgClient error and still decodes what it can.
FileSysType LookupType(const StrPtr *code, Error *e);

// "md5" 1, "GitText" 2, "GitBinary" 3, "sha256" 4; anything else (or null) 0.
int clientFileDigestType(const StrPtr *name);
