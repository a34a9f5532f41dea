// The handlers of the server's single-file requests other than content transfer: move, delete,
// change permissions, convert between charsets, check, and the acknowledgement of a group of
// operations (client/clientfileops.cc, clientconvertfile.cc, clientcheckfile.cc).
#pragma once

#include "sys/filesystype.h"

class Client;
class Error;
class FileSys;
class StrPtr;

void clientMoveFile(Client *client, Error *e);
void clientDeleteFile(Client *client, Error *e);
void clientChmodFile(Client *client, Error *e);
void clientConvertFile(Client *client, Error *e);
void clientCheckFile(Client *client, Error *e);
void clientAck(Client *client, Error *e);

// The type name a file of the detected type is added as, at the server's check level; null when
// it cannot be added. An informational message for the user, if any, is left in e.
const char *clientCheckFileType(FileSys *f, FileSysType detected, int level, int sizeFlag,
                                int scanSize, const StrPtr *type2, const StrPtr *forceType,
                                const StrPtr *type3, Error *e);
