// lockFile: advisory whole-file locks with flock, optionally waiting in timed steps while a
// callback agrees. Leans on flock, setitimer and the filesys.locktimeout tunable.
#pragma once

enum LockFileType
{
    LOCKF_UN = 0,
    LOCKF_SH = 1,
    LOCKF_EX = 2,
    LOCKF_SH_NB = 3,
    LOCKF_EX_NB = 4,
};

// Returns flock's result; -1 for a type above 4. With a callback and a nonzero timeout the
// callback is asked every timeout milliseconds whether to keep waiting.
int lockFile(int fd, int type, int (*retry)(void *) = nullptr, void *data = nullptr);
