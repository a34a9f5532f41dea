// DiffFlags::Init: the option letters, one table row a letter. Leans on StrPtr.
#include "diff/diffflags.h"

#include "support/strptr.h"

// Turns a string of option letters into the settings of one comparison, reading left to right so
// that a later style or token letter overrides an earlier one. Unknown letters are passed over. A
// null StrPtr goes on as a null string, which leaves the normal line comparison.
void DiffFlags::Init(const StrPtr *flags)
{
    Init(flags ? flags->Text() : nullptr);
}

void DiffFlags::Init(const char *flags)
{
    type = Normal;
    sequence = Line;
    grid = 0;
    context = 0;
    if (!flags)
        return;

    bool digits = false;
    char lastGrid = 0;
    for (const char *p = flags; *p; ++p) {
        char c = *p;
        switch (c) {
        case 'c':
        case 'C':
            type = Context;
            break;
        case 'u':
        case 'U':
            type = Unified;
            break;
        case 'n':
            type = Rcs;
            break;
        case 's':
            type = Summary;
            break;
        case 'h':
        case 'H':
            type = HTML;
            sequence = Word;
            break;
        case 'v':
            type = HTML;
            sequence = WClass;
            break;
        case 'l':
            sequence = DashL;
            break;
        case 'b':
            sequence = DashB;
            break;
        case 'w':
            sequence = DashW;
            break;
        case 'g':
        case 'G':
            // g and x give 4 in either order, even with other letters between: "gbx" is 4, but
            // "gtx" is 3 because t replaces lastGrid.
            grid = (lastGrid == 'x' || lastGrid == 'X') ? 4 : 1;
            lastGrid = c;
            break;
        case 't':
        case 'T':
            grid = 2;
            lastGrid = c;
            break;
        case 'x':
        case 'X':
            grid = (lastGrid == 'g' || lastGrid == 'G') ? 4 : 3;
            lastGrid = c;
            break;
        default:
            if (c >= '0' && c <= '9') {
                context = context * 10 + (c - '0');
                digits = true;
            }
            break;
        }
    }
    // Tells "c", which leaves the size to the style, from "c0", which asks for no context.
    if (!digits)
        context = -1;
}
