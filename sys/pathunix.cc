// PathUNIX: composition and splitting of '/'-separated paths.
#include "sys/pathunix.h"

namespace {

// Bytes match when equal, or when they differ in the case bit and the case rule folds them.
bool Same(char a, char b)
{
    // XOR with 0x20 also pairs bytes that are not letters, such as '@' (0x40) and '`' (0x60), so
    // SEqualF still decides.
    return a == b || ((a ^ b) == 0x20 && StrPtr::SEqualF(static_cast<unsigned char>(a),
                                                         static_cast<unsigned char>(b)));
}

} // namespace

int PathUNIX::Match(const StrPtr &root) const
{
    int n = 0;
    while (n < root.Length() && n < Length() && Same(Text()[n], root.Text()[n]))
        n++;
    return n;
}

// A full match of root counts only at a component boundary: root "/a/b" covers "/a/b" and "/a/b/c"
// but not "/a/bc". A root ending in '/' already stops at a boundary.
int PathUNIX::IsUnderRoot(const StrPtr &root)
{
    int n = Match(root);
    if (n < root.Length())
        return 0;
    if (n > 0 && root.Text()[n - 1] == '/')
        return 1;
    return n == Length() || Text()[n] == '/';
}

void PathUNIX::SetLocal(const StrPtr &root, const StrPtr &local)
{
    StrBuf localCopy, rootCopy;
    StrRef rest = Stable(local, localCopy);
    if (rest.Length() && rest.Text()[0] == '/') {
        Set(&rest);
        return;
    }
    StrRef base = Stable(root, rootCopy);
    Set(&base);

    const char *p = rest.Text(), *end = p + rest.Length();
    for (;;) {
        // Only leading "." and ".." components are resolved; later ones are copied as they stand.
        // With root "/a/b", local "../c" cuts the path to "/a" and leaves "c", giving "/a/c".
        // Surplus ".." stops at "/".
        if (end - p >= 2 && p[0] == '.' && p[1] == '.' && (end - p == 2 || p[2] == '/')) {
            ToParent();
            p += end - p == 2 ? 2 : 3;
        } else if (end - p >= 1 && p[0] == '.' && (end - p == 1 || p[1] == '/')) {
            p += end - p == 1 ? 1 : 2;
        } else {
            break;
        }
    }
    // No separator is added for an empty base, which would turn a relative result absolute, nor
    // when local is used up, so "." gives root unchanged.
    if (Length() && Text()[Length() - 1] != '/' && p < end)
        Append("/", 1);
    Append(p, static_cast<unsigned>(end - p));
}

void PathUNIX::SetCanon(const StrPtr &root, const StrPtr &canon)
{
    StrBuf canonCopy, rootCopy;
    StrRef tail = Stable(canon, canonCopy);
    StrRef base = Stable(root, rootCopy);
    Set(&base);
    if (!Length() || Text()[Length() - 1] != '/')
        Append("/", 1);
    Append(&tail);
}

int PathUNIX::GetCanon(const StrPtr &root, StrBuf &target)
{
    int n = Match(root);
    if (n < root.Length())
        return 0;
    bool rootEndsInSlash = n > 0 && root.Text()[n - 1] == '/';
    if (!rootEndsInSlash && n < Length() && Text()[n] != '/')
        return 0;
    if (n < Length() && Text()[n] == '/')
        n++;
    // The appended part starts with '/': root "/a" and path "/a/b" give "/b", as does root "/a/".
    // A path equal to root appends nothing and still returns 1.
    if (n < Length() && Text()[n] != '/')
        target.Append("/", 1);
    target.Append(Text() + n, static_cast<unsigned>(Length() - n));
    return 1;
}

int PathUNIX::ToParent(StrBuf *leaf)
{
    char *start = Text(), *end = Text() + Length();
    if (start < end && *start == '/')
        start++;
    char *scanEnd = end;
    if (scanEnd > start && scanEnd[-1] == '/')
        scanEnd--;
    char *slash = nullptr;
    for (char *q = scanEnd; q > start; q--)
        if (q[-1] == '/') {
            slash = q - 1;
            break;
        }
    // The leaf runs to end, not scanEnd, so it keeps a trailing slash: "/a/b/" splits into "/a"
    // and "b/". It must be copied before the cut, because terminating the shortened path
    // overwrites a byte.
    char *leafStart = slash ? slash + 1 : start;
    if (leaf)
        leaf->Set(leafStart, static_cast<unsigned>(end - leafStart));
    char *cut = slash ? slash : start;
    if (cut == end)
        return 0;
    SetLength(static_cast<int>(cut - Text()));
    NulTerminate();
    return 1;
}
