// Prints the MD5 and BLAKE3 digests of argv[1]: an outside program of the core library alone,
// which knows it only through its installed headers and package.
#include "support/blake3.h"
#include "support/md5.h"
#include "support/strbuf.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    StrBuf md5, blake3;
    MD5::Of(md5, StrRef(argv[1]));
    BLAKE3 hasher;
    hasher.Update(StrRef(argv[1]));
    hasher.Final(blake3);
    printf("%s %s\n", md5.Text(), blake3.Text());
    return 0;
}
