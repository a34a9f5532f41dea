// Random: pseudo-random integers and texts from the system generator, seeded once per thread.
#pragma once

class StrBuf;

class Random
{
public:
    // A value in [low, high].
    static int Integer(int low, int high);
    // Replaces buf by n characters, each in [low, high].
    static void String(StrBuf *buf, int n, int low, int high);
};
