// StrHuman: byte counts for people ("500B", "1.5K", "1024K"), in base 1000 or 1024.
// Leans on StrPtr's backwards formatting convention.
#pragma once

class StrHuman
{
public:
    // Writes the count backwards from end (NUL at end[-1]) and returns its first character.
    // 24 bytes before end are always enough. Counts beyond the last unit stay in "P".
    static char *Itoa64(long long v, char *end, int base);
};
