// Prints the library's identification line.
#include <cstdio>

#include "cmake/zvbuild.h"

int main()
{
    std::printf("%s (%s)\n", zvBuildId, zvBuildDate);
    return 0;
}
