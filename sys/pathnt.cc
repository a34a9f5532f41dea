// PathNT: composition and splitting of Windows paths, stepping through multi-byte charsets.
#include "sys/pathnt.h"

#include "i18n/charsetapi.h"
#include "i18n/charstep.h"
#include "i18n/globalcharset.h"

#include <memory>
#include <vector>

namespace {

bool IsSep(char c)
{
    return c == '\\' || c == '/';
}

unsigned char AsciiLower(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up come back unchanged, so case folding touches ASCII letters alone.
    return u < 0x80 && u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// The byte length of each character of a text, by its start offset (0 inside a character).
std::vector<int> CharLengths(const char *text, int len, int charSet)
{
    // An "a", a two-byte character and a "b" give 1, 2, 0, 1. The zero lets a backward scan find
    // where the last character starts.
    std::vector<int> lengths(static_cast<size_t>(len), 0);
    char *start = const_cast<char *>(text), *end = start + len;
    std::unique_ptr<CharStep> step;
    if (charSet == CharSetApi::CP936 || charSet == CharSetApi::CP950)
        step.reset(new CharStepCN(start, end));
    else
        step.reset(CharStep::Create(start, charSet, end));
    for (char *p = start; p < end;) {
        char *next = step->Next();
        // A step that stands still or runs past the end is stretched or cut to the end. The loop
        // therefore finishes, and no length reaches outside the text.
        if (next <= p || next > end)
            next = end;
        lengths[static_cast<size_t>(p - start)] = static_cast<int>(next - p);
        p = next;
    }
    return lengths;
}

// A separator that begins a character at i.
bool SepAt(const char *text, const std::vector<int> &lengths, int i)
{
    // The length test rejects a trail byte, marked 0, whose value happens to equal a separator.
    return lengths[static_cast<size_t>(i)] == 1 && IsSep(text[i]);
}

// Replaces one separator by another in a text, one character at a time.
void TurnSeparators(char *text, int len, int charSet, char from, char to)
{
    // Measured once, before the changes: swapping one single-byte character for another moves no
    // character boundary.
    std::vector<int> lengths = CharLengths(text, len, charSet);
    for (int i = 0; i < len; i++)
        if (lengths[static_cast<size_t>(i)] == 1 && text[i] == from)
            text[i] = to;
}

bool HasDrive(const StrPtr &s)
{
    return s.Length() >= 2 && s.Text()[1] == ':';
}

} // namespace

PathNT::PathNT() : charSet(GlobalCharSet::Get()) {}

// Walks both texts a character at a time. Root "C:\a" against "c:/A/b" matches four bytes, skips
// the separator and returns 5; against "C:\ab" it returns -1, as the match ends inside a name.
int PathNT::Under(const StrPtr &root) const
{
    std::vector<int> mine = CharLengths(Text(), Length(), charSet);
    std::vector<int> theirs = CharLengths(root.Text(), root.Length(), charSet);
    int i = 0, j = 0;
    bool lastWasSep = false;
    while (j < root.Length()) {
        if (i >= Length())
            return -1;
        int n = mine[static_cast<size_t>(i)];
        // Equal lengths keep both offsets at the start of a character, so neither index lands
        // inside one.
        if (n != theirs[static_cast<size_t>(j)])
            return -1;
        if (n == 1) {
            char a = Text()[i], b = root.Text()[j];
            if (!(IsSep(a) && IsSep(b)) && AsciiLower(a) != AsciiLower(b))
                return -1;
            lastWasSep = IsSep(b);
        } else {
            // Multi-byte characters must agree byte for byte; there is no case folding for them.
            for (int k = 0; k < n; k++)
                if (Text()[i + k] != root.Text()[j + k])
                    return -1;
            lastWasSep = false;
        }
        i += n;
        j += n;
    }
    // A root that ended in a separator has already used it up. Any other root, an empty one too,
    // needs the path to end here or go on with a separator.
    if (!lastWasSep) {
        if (i < Length() && !SepAt(Text(), mine, i))
            return -1;
        if (i < Length())
            i++;
    }
    return i;
}

int PathNT::IsUnderRoot(const StrPtr &root)
{
    return Under(root) >= 0;
}

void PathNT::SetLocal(const StrPtr &root, const StrPtr &local)
{
    // Copied before Clear, since root or local may be this very path.
    StrBuf rootCopy(root), localCopy(local);
    Clear();
    const char *l = localCopy.Text(), *lend = l + localCopy.Length();
    StrRef dir(rootCopy.Text(), rootCopy.Length());

    if (HasDrive(localCopy)) {
        // A drive-relative path on the root's drive continues from the root; on another drive
        // it stays relative to that drive.
        bool sameDrive = HasDrive(rootCopy) && AsciiLower(l[0]) == AsciiLower(rootCopy.Text()[0]);
        if (!sameDrive) {
            Set(&localCopy);
            return;
        }
        // The root's own drive goes back in below, so "c:sub" on root "C:\work" becomes
        // "C:\work\sub".
        l += 2;
    } else if (lend - l >= 2 && l[0] == '\\' && l[1] == '\\') {
        Set(&localCopy);
        return;
    }
    if (HasDrive(rootCopy)) {
        Append(rootCopy.Text(), 2);
        dir = StrRef(rootCopy.Text() + 2, rootCopy.Length() - 2);
    }
    // A leading separator drops the root's directory but keeps its drive: "\y" on "D:\x" gives
    // "D:\y".
    if (l < lend && IsSep(*l)) {
        Append(l, static_cast<unsigned>(lend - l));
        return;
    }
    Append(&dir);
    // Only leading "." and ".." steps are worked out; later ones are appended as they stand. Root
    // "C:\a\b" with "..\..\c" shrinks to "C:\a", then "C:\", and ends as "C:\c". A ".." too many
    // is used up without effect, as ToParent stops at the drive's root.
    for (;;) {
        if (lend - l >= 2 && l[0] == '.' && l[1] == '.' && (lend - l == 2 || IsSep(l[2]))) {
            ToParent();
            l += lend - l == 2 ? 2 : 3;
        } else if (lend - l >= 1 && l[0] == '.' && (lend - l == 1 || IsSep(l[1]))) {
            l += lend - l == 1 ? 1 : 2;
        } else {
            break;
        }
    }
    if (Length() && l < lend) {
        // The last character is found by its start, because a last byte equal to '\' may be a
        // trail byte, and the path would then still need a separator.
        std::vector<int> lengths = CharLengths(Text(), Length(), charSet);
        int last = Length() - 1;
        while (last > 0 && !lengths[static_cast<size_t>(last)])
            last--;
        if (!SepAt(Text(), lengths, last))
            Append("\\", 1);
    }
    Append(l, static_cast<unsigned>(lend - l));
}

void PathNT::SetCanon(const StrPtr &root, const StrPtr &canon)
{
    StrBuf rootCopy(root), canonCopy(canon);
    Clear();
    // The root "null" stands for no root: the canonical path is then used alone, with no separator
    // put before it.
    if (!(rootCopy == "null"))
        Set(&rootCopy);
    if (Length()) {
        std::vector<int> lengths = CharLengths(Text(), Length(), charSet);
        int last = Length() - 1;
        while (last > 0 && !lengths[static_cast<size_t>(last)])
            last--;
        if (!SepAt(Text(), lengths, last))
            Append("\\", 1);
    }
    // Separators are turned only from here on, so the root keeps its own spelling.
    int from = Length();
    Append(&canonCopy);
    TurnSeparators(Text() + from, Length() - from, charSet, '/', '\\');
}

int PathNT::GetCanon(const StrPtr &root, StrBuf &target)
{
    int from = 0;
    if (!(root == StrRef("null"))) {
        from = Under(root);
        if (from < 0)
            return 0;
    }
    // A path equal to its root adds nothing. "C:\r\a\b" under "C:\r" adds "/a/b", and what target
    // held before is not touched.
    if (from < Length() && !IsSep(Text()[from]))
        target.Append("/", 1);
    int at = target.Length();
    target.Append(Text() + from, static_cast<unsigned>(Length() - from));
    TurnSeparators(target.Text() + at, target.Length() - at, charSet, '\\', '/');
    return 1;
}

int PathNT::ToParent(StrBuf *leaf)
{
    const char *t = Text();
    int len = Length();
    std::vector<int> lengths = CharLengths(t, len, charSet);

    // The part that always stays: a drive, or a UNC prefix up to the share; then one separator.
    int prefix = 0;
    if (len >= 2 && t[1] == ':' && lengths[0] == 1) {
        prefix = 2;
    } else if (len >= 2 && IsSep(t[0]) && IsSep(t[1]) && t[0] == t[1]) {
        // The second separator after the leading pair ends the share, so "\\srv\share\dir" keeps
        // "\\srv\share". With no second separator the whole path is prefix and cannot be cut.
        int seps = 0;
        prefix = 2;
        while (prefix < len) {
            if (SepAt(t, lengths, prefix) && ++seps == 2)
                break;
            prefix +=
                lengths[static_cast<size_t>(prefix)] ? lengths[static_cast<size_t>(prefix)] : 1;
        }
    }
    int kept = prefix;
    if (kept < len && SepAt(t, lengths, kept))
        kept++;

    // A trailing separator is left out of the search but stays in the leaf: "C:\a\b\" becomes
    // "C:\a" with leaf "b\".
    int scanEnd = len;
    int last = len - 1;
    while (last > kept && !lengths[static_cast<size_t>(last)])
        last--;
    if (last >= kept && last < len && SepAt(t, lengths, last))
        scanEnd = last;
    int sep = -1;
    for (int i = kept; i < scanEnd;
         i += lengths[static_cast<size_t>(i)] ? lengths[static_cast<size_t>(i)] : 1)
        if (SepAt(t, lengths, i))
            sep = i;
    int leafStart = sep >= 0 ? sep + 1 : kept;
    if (leaf)
        leaf->Set(t + leafStart, static_cast<unsigned>(len - leafStart));
    // With no separator past the kept part, the cut falls just behind the kept one: "C:\a" becomes
    // "C:\", and a further call returns 0.
    int cut = sep >= 0 ? sep : kept;
    if (cut >= len)
        return 0;
    SetLength(cut);
    NulTerminate();
    return 1;
}
