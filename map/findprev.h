// FindPrev: the backward byte search the pattern matcher uses when a wildcard gives back text,
// as byte loops, SSE2 and AVX2 forms behind two process-wide pointers. Leans on the compiler's
// processor-feature query.
#pragma once

// Both return the highest i in [low, high] whose byte is the value (either value), else -1.
using FindPrevOneFn = int (*)(const unsigned char *s, int low, int high, unsigned char c);
using FindPrevTwoFn = int (*)(const unsigned char *s, int low, int high, unsigned char c1,
                              unsigned char c2);

extern FindPrevOneFn findPrevOne;
extern FindPrevTwoFn findPrevTwo;

// Installs the forms of the level (0 byte loops, 1 SSE2, 2 AVX2), capped by what the processor
// offers; returns the level in effect. Tests use it to run every form on one machine.
int FindPrevSetLevel(int level);
int FindPrevChoose(int level);
