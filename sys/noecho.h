// NoEcho: terminal echo off on standard input while a hidden answer is read, and back on when
// the object goes, or on an interrupt through the Signaler. Leans on termios and Signaler.
#pragma once

#include <termios.h>

class NoEcho
{
public:
    NoEcho();
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;
    ~NoEcho();

    void SetCleanup(bool flag) { cleanup = flag; }
    // Run by the Signaler on SIGINT: restores echo by destroying the (heap) object.
    static void EchoCleanup(NoEcho *noEcho);

private:
    termios saved{};
    bool cleanup = false;
};
