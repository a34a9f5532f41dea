// checkFd and checkStdio: keep descriptors 0 to 2 for the standard streams, so that no file ever
// takes a standard stream's number. Leans on dup, fstat and /dev/null.
#pragma once

// A descriptor above 2 unchanged; 0, 1 or 2 moved above 2, with /dev/null left on the old number.
int checkFd(int fd);
// Opens /dev/null on a standard descriptor that is closed: fd alone for 0 to 2, all three else.
int checkStdio(int fd = -1);
