// PathMAC: composition and splitting of ':'-separated paths.
#include "sys/pathmac.h"

#include <cctype>
#include <cstring>

// Counts the leading bytes that agree without case: "HD:Src" against "hd:source" gives 4.
int PathMAC::Match(const StrPtr &root) const
{
    int n = 0;
    while (n < root.Length() && n < Length() &&
           std::tolower(static_cast<unsigned char>(Text()[n])) ==
               std::tolower(static_cast<unsigned char>(root.Text()[n])))
        n++;
    return n;
}

int PathMAC::IsUnderRoot(const StrPtr &root)
{
    int n = Match(root);
    if (n < root.Length())
        return 0;
    // A root ending in ':' already stops at a name's end. Any other root must be followed by ':'
    // or by nothing, so "HD:a" covers "HD:a:b" but not "HD:ab".
    if (n > 0 && root.Text()[n - 1] == ':')
        return 1;
    return n == Length() || Text()[n] == ':';
}

void PathMAC::SetLocal(const StrPtr &root, const StrPtr &local)
{
    StrBuf localCopy, rootCopy;
    StrRef rest = Stable(local, localCopy);
    const char *p = rest.Text(), *end = p + rest.Length();
    if (p < end && *p != ':' && std::memchr(p, ':', static_cast<size_t>(end - p))) {
        Set(&rest);
        return;
    }
    StrRef base = Stable(root, rootCopy);
    Set(&base);
    // The first ':' only marks the path as relative; each further one climbs a level. Root
    // "HD:a:b" with "::c" climbs once to "HD:a" and ends as "HD:a:c".
    if (p < end && *p == ':')
        p++;
    for (; p < end && *p == ':'; p++)
        ToParent();
    // A root that is not empty gets a separator only when a name follows, so a local ":" gives the
    // root itself.
    if (!Length() || (Text()[Length() - 1] != ':' && p < end))
        Append(":", 1);
    Append(p, static_cast<unsigned>(end - p));
}

void PathMAC::SetCanon(const StrPtr &root, const StrPtr &canon)
{
    StrBuf canonCopy, rootCopy;
    StrRef tail = Stable(canon, canonCopy);
    StrRef base = Stable(root, rootCopy);
    Set(&base);
    if (!Length() || Text()[Length() - 1] != ':')
        Append(":", 1);
    // Only the part added after this offset has '/' turned into ':', so a '/' inside a name of the
    // root stays.
    int from = Length();
    Append(&tail);
    for (char *q = Text() + from; q < End(); q++)
        if (*q == '/')
            *q = ':';
}

int PathMAC::GetCanon(const StrPtr &root, StrBuf &target)
{
    if (!IsUnderRoot(root))
        return 0;
    int n = root.Length();
    // The separator after a root that does not end in one.
    if (n < Length() && Text()[n] == ':' && (n == 0 || root.Text()[n - 1] != ':'))
        n++;
    // The root itself adds nothing to target. Below it, "HD:a:b:c" under "HD:a" adds "/b/c" after
    // what target already holds.
    if (n == Length())
        return 1;
    if (Text()[n] != '/')
        target.Append("/", 1);
    int from = target.Length();
    target.Append(Text() + n, static_cast<unsigned>(Length() - n));
    for (char *q = target.Text() + from; q < target.End(); q++)
        if (*q == ':')
            *q = '/';
    return 1;
}

int PathMAC::ToParent(StrBuf *leaf)
{
    char *start = Text(), *end = Text() + Length();
    char *scanEnd = end;
    // A trailing ':' is passed over in the search but stays in the leaf: "HD:a:" becomes "HD" with
    // leaf "a:". A path with no other separator is all leaf, stays whole and returns 0.
    if (scanEnd > start && scanEnd[-1] == ':')
        scanEnd--;
    char *sep = nullptr;
    for (char *q = scanEnd; q > start; q--)
        if (q[-1] == ':') {
            sep = q - 1;
            break;
        }
    char *leafStart = sep ? sep + 1 : start;
    if (leaf)
        leaf->Set(leafStart, static_cast<unsigned>(end - leafStart));
    if (!sep)
        return 0;
    SetLength(static_cast<int>(sep - Text()));
    NulTerminate();
    return 1;
}
