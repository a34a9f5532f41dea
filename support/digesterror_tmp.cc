/*
 * Gives DigestInitFailed an empty body, so calling it reports nothing.
 */
#include "support/digestcontext.h"
void DigestInitFailed(Error *, const char *) {}
