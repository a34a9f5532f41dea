// PipeWrite: writes a whole buffer to a pipe or socket without letting a vanished reader raise
// SIGPIPE in this process. Leans on POSIX signal masks only.
#pragma once

// Writes all len bytes, continuing partial writes and writes cut short by a signal. Returns len,
// or -1 with errno set (EPIPE when the reader has gone).
int PipeWrite(int fd, const char *buf, int len);
