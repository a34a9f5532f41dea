// NoEcho.
#include "sys/noecho.h"

#include <cstdio>
#include <unistd.h>

#include "sys/signaler.h"

NoEcho::NoEcho()
{
    // Saved whole before any change, so the destructor puts back the settings found here, not just
    // the echo bits.
    tcgetattr(0, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(0, TCSANOW, &quiet);
    signaler.OnIntr([](void *self) { EchoCleanup(static_cast<NoEcho *>(self)); }, this);
    cleanup = true;
}

NoEcho::~NoEcho()
{
    tcsetattr(0, TCSANOW, &saved);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (cleanup) {
        cleanup = false;
        signaler.DeleteOnIntr(this);
    }
}

void NoEcho::EchoCleanup(NoEcho *noEcho)
{
    // Cleared first, so the destructor skips DeleteOnIntr while the Signaler is still inside this
    // call.
    noEcho->cleanup = false;
    delete noEcho;
}
