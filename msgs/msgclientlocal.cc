// MsgClientLocal: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgclientlocal.h"
#include "msgs/msgsubsystem.h"

const ErrorId MsgClientLocal::trustHelp = {
    ErrorOf(ES_CLIENTLOCAL, 1, E_INFO, 0, 0),
    "\n    trust -- Establish trust of an SSL connection\n\n    zv trust [ -l -y -n -d -f -r -i "
    "fingerprint ]\n\n\tEstablish trust of an SSL connection.  The client keeps the\n\tfingerprint "
    "of each trusted server in the file named by ZVTRUST.\n\n\tThe -l flag lists the fingerprints "
    "known for this ZVPORT.\n\n\tThe -y flag trusts the server's fingerprint without "
    "asking.\n\n\tThe -n flag refuses the server's fingerprint without asking.\n\n\tThe -d flag "
    "removes the trust of this ZVPORT.\n\n\tThe -f flag forces the replacement of a mismatched "
    "fingerprint.\n\n\tThe -r flag works on the replacement fingerprint instead of the\n\ttrusted "
    "one.\n\n\tThe -i flag installs the given fingerprint.\n"};
const ErrorId MsgClientLocal::trustUsage = {ErrorOf(ES_CLIENTLOCAL, 2, E_FAILED, 1, 0),
                                            "Usage: trust [ -l -y -n -d -f -r -i fingerprint ]"};
const ErrorId MsgClientLocal::trustNotSSL = {ErrorOf(ES_CLIENTLOCAL, 3, E_INFO, 0, 0),
                                             "Only SSL connections require trust"};
const ErrorId MsgClientLocal::trustNoSelfSigned = {
    ErrorOf(ES_CLIENTLOCAL, 4, E_FAILED, 34, 0),
    "Cannot trust self-signed certificate by hostname!"};
// Code 5 stood for a refusal to match moved files while matching was not built; retired.
const ErrorId MsgClientLocal::chunkUnplaced = {
    ErrorOf(ES_CLIENTLOCAL, 6, E_FAILED, 34, 1),
    "Chunk data for %clientFile% has no place: no workspace file or chunk map to rebuild from."};
const ErrorId MsgClientLocal::chunkCorrupted = {
    ErrorOf(ES_CLIENTLOCAL, 7, E_FAILED, 34, 2),
    "Chunk %hash% for %clientFile% corrupted during transfer: its content has another hash."};
const ErrorId MsgClientLocal::nestedTransfer = {
    ErrorOf(ES_CLIENTLOCAL, 8, E_FAILED, 34, 0),
    "client-ReceiveFiles refused: a parallel transfer run may not start another transfer."};
const ErrorId MsgClientLocal::chunkMissing = {
    ErrorOf(ES_CLIENTLOCAL, 9, E_FAILED, 34, 2),
    "%clientFile% not rebuilt: %bytes% bytes of the chunks its chunk map names never arrived."};
