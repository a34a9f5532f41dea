// StrOps::CheckStr: whether a text is acceptable as an identifier, by flag bits that allow
// what is otherwise refused. The length limit is the tunable dm.maxkey.
#include "support/strops.h"

#include "msgs/msgdm.h"
#include "msgs/msgdm2.h"
#include "support/error.h"
#include "support/strptr.h"
#include "support/zvtunable.h"

namespace {

// Judges a text in one left-to-right walk and answers through the Error alone, which stays
// untouched when the text is accepted. Tests on the whole text come first, then those on single
// bytes and what follows them, and last the two that need the finished walk. Looking ahead relies
// on the text ending in a NUL, which PathEnd counts as the end of a path component.
inline bool PathEnd(char c)
{
    return c == '/' || c == '\0';
}

} // namespace

void StrOps::CheckStr(const StrPtr *text, int flags, Error *e)
{
    if (text->Length() > zvtunable.Value(ZVT_DM_MAXKEY)) {
        e->Set(MsgDm::IdTooLong);
        return;
    }
    // Compared as a whole value, not tested as a bit: 0x80 together with another flag exempts
    // nothing. The length limit above holds even here.
    if (flags == 0x80)
        return;

    char *start = text->Text();
    if (!(flags & 0x40) && *start == '-') {
        e->Set(MsgDm::IdHasDash) << *text;
        return;
    }
    if (!(flags & 0x02) && text->Length() == 0) {
        e->Set(MsgDm::IdEmpty) << *text;
        return;
    }

    bool digits = true;
    char *p = start;
    for (; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            digits = false;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            e->Set(MsgDm::IdNonPrint) << *text;
            return;
        }
        if (c < '0' || c > '9')
            digits = false;
        if (c == ' ') {
            if (flags & 0x2000) {
                e->Set(MsgDm2::IdHasWhitespace) << *text;
                return;
            }
            // Writes into the caller's text although the pointer is const, and does so during the
            // walk: "a b*" is already "a_b*" when its star is refused.
            if (flags & 0x01)
                *p = '_';
            continue;
        }

        const ErrorId *bad = nullptr;
        switch (c) {
        case '@':
        case '#':
            if (!(flags & 0x10))
                bad = &MsgDm::IdHasRev;
            break;
        case '/':
            if (!(flags & 0x04)) {
                bad = &MsgDm::IdHasSlash;
            } else if (!(flags & 0x08)) {
                // A slash at the very start may be followed by another, so "//a" passes while
                // "a//b" and "a/" are reported.
                if (p != start && PathEnd(p[1]))
                    e->Set(MsgDm::IdNullDir) << *text; // reported, but the walk goes on
                else if (p[1] == '.' && PathEnd(p[2]))
                    bad = &MsgDm::IdRelPath;
                else if (p[1] == '.' && p[2] == '.' && PathEnd(p[3]))
                    bad = &MsgDm::IdRelPath;
            }
            break;
        case '%':
            if (flags & 0x400)
                bad = &MsgDm::IdHasPercent;
            else if ((flags & 0x100) && p[1] == '%')
                bad = &MsgDm::IdWild;
            break;
        case ',':
            if (flags & 0x200)
                bad = &MsgDm::IdHasComma;
            break;
        case '=':
            if (flags & 0x4000)
                bad = &MsgDm2::IdHasEquals;
            break;
        default:
            break;
        }
        if (!bad && !(flags & 0x20) && (c == '*' || (c == '.' && p[1] == '.' && p[2] == '.')))
            bad = &MsgDm::IdWild;
        if (bad) {
            e->Set(*bad) << *text;
            return;
        }
    }

    if (digits && !(flags & 0x800) && !(flags & 0x40)) {
        e->Set(MsgDm::IdNumber) << *text;
        return;
    }
    // The walk ends at the first NUL, so stopping short of the counted length means one lies
    // inside: for "ab\0cd", p - start is 2 and Length() is 5.
    if (!(flags & 0x1000) && p - start < text->Length())
        e->Set(MsgDm::IdEmbeddedNul) << *text;
}
