// DiffFlags: the output style, token kind, merge grid and context size of one comparison, parsed
// from the short option letters. A plain record; leans on StrPtr only.
#pragma once

class StrPtr;

struct DiffFlags
{
    enum Type
    {
        Normal = 0,
        Context = 1,
        Unified = 2,
        Rcs = 3,
        HTML = 4,
        Summary = 5,
    };
    enum Sequence
    {
        Line = 0,
        Word = 1,
        DashL = 2,
        DashB = 3,
        DashW = 4,
        WClass = 5,
    };

    int type = Normal;
    int sequence = Line;
    int grid = 0;    // 0 none, 1 to 4: carried for the merge
    int context = 0; // -1: the styles' default

    DiffFlags() = default;
    explicit DiffFlags(const char *flags) { Init(flags); }
    explicit DiffFlags(const StrPtr *flags) { Init(flags); }

    void Init(const char *flags);
    void Init(const StrPtr *flags);
};
