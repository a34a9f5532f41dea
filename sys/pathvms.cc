// PathVMS: composition and splitting of OpenVMS file specifications.
#include "sys/pathvms.h"

#include <cctype>
#include <cstring>

namespace {

const char rootDir[] = "[000000]";

} // namespace

// The indices go stale with each edit of the text, so the methods that use them parse first and
// the editing ones parse again afterwards. Without a complete bracket pair, both indices are -1
// and root is true.
void PathVMS::Parse()
{
    const char *t = Text();
    const char *o = static_cast<const char *>(std::memchr(t, '[', static_cast<size_t>(Length())));
    const char *c =
        o ? static_cast<const char *>(std::memchr(o, ']', static_cast<size_t>(Length() - (o - t))))
          : nullptr;
    if (!o || !c) {
        open = close = -1;
        root = true;
        return;
    }
    open = static_cast<int>(o - t);
    close = static_cast<int>(c - t);
    root = close - open + 1 == 8 && !std::memcmp(o, rootDir, 8);
}

// The root directory's name is replaced, while other directories are extended: adding "a" to
// "DEV:[000000]" gives "DEV:[a]", and adding "b" to that gives "DEV:[a.b]". Anything after the ']'
// is dropped. Text without brackets gains a new pair at its end.
void PathVMS::AddDirectory(const char *name, int len)
{
    StrBuf dir(StrRef(name, len));
    Parse();
    if (open < 0) {
        Append("[", 1);
        Append(&dir);
        Append("]", 1);
    } else {
        SetLength(root ? open + 1 : close);
        if (!root)
            Append(".", 1);
        Append(&dir);
        Append("]", 1);
    }
    Parse();
}

void PathVMS::ToRoot()
{
    Parse();
    if (open < 0) {
        Append(rootDir);
    } else {
        // The text behind the ']' is saved first, since shortening to the '[' and appending
        // overwrites it.
        StrBuf after(StrRef(Text() + close + 1, Length() - close - 1));
        SetLength(open);
        Append(rootDir);
        Append(&after);
    }
    Parse();
}

bool PathVMS::UpDirectory()
{
    Parse();
    if (open < 0 || root)
        return false;
    const char *t = Text();
    int dot = -1;
    // The last dot inside the brackets marks the directory to drop: "[a.b]" becomes "[a]". With no
    // dot, the only directory gives way to the root, so "[a]" becomes "[000000]". In both cases
    // text after the ']' is lost.
    for (int i = close - 1; i > open; i--)
        if (t[i] == '.') {
            dot = i;
            break;
        }
    if (dot < 0) {
        SetLength(open);
        Append(rootDir);
    } else {
        SetLength(dot);
        Append("]", 1);
    }
    Parse();
    return true;
}

void PathVMS::AppendFile(const char *name, int len)
{
    Append(name, static_cast<unsigned>(len));
    if (len && !std::memchr(name, '.', static_cast<size_t>(len)))
        Append(".", 1);
}

// A file name goes first, then one directory for each call: "DEV:[a.b]f.c" becomes "DEV:[a.b]"
// with leaf "f.c", then "DEV:[a]" with an empty leaf. Without brackets the whole text is the leaf
// and the path stays unchanged.
int PathVMS::ToParent(StrBuf *leaf)
{
    Parse();
    int after = open < 0 ? 0 : close + 1;
    if (leaf)
        leaf->Set(Text() + after, static_cast<unsigned>(Length() - after));
    if (open < 0)
        return 0;
    if (after < Length()) {
        SetLength(after);
        NulTerminate();
        return 1;
    }
    return UpDirectory() ? 1 : 0;
}

// Each component before a '/' becomes a directory and the remainder is the file: "DEV:[a]" with
// "b/c/f" gives "DEV:[a.b.c]f.". Both arguments are copied first because either may share this
// path's storage.
void PathVMS::SetCanon(const StrPtr &root, const StrPtr &canon)
{
    StrBuf rootCopy(root), canonCopy(canon);
    Set(&rootCopy);
    const char *p = canonCopy.Text(), *end = p + canonCopy.Length();
    for (const char *slash;
         (slash = static_cast<const char *>(std::memchr(p, '/', static_cast<size_t>(end - p))));
         p = slash + 1)
        AddDirectory(p, static_cast<int>(slash - p));
    AppendFile(p, static_cast<int>(end - p));
}

void PathVMS::SetLocal(const StrPtr &root, const StrPtr &local)
{
    StrBuf rootCopy(root), localCopy(local);
    const char *p = localCopy.Text(), *end = p + localCopy.Length();
    // A ':' means local names its own device, so root plays no part.
    if (std::memchr(p, ':', static_cast<size_t>(end - p))) {
        Set(&localCopy);
        return;
    }
    Set(&rootCopy);
    if (p < end && *p == '[') {
        p++;
        // A name right after '[' starts from the top directory of root's device, while '-' and '.'
        // start from root's own directory. Against "DEV:[a.b]", "[c]f.x" gives "DEV:[c]f.x",
        // "[.c]f.x" gives "DEV:[a.b.c]f.x" and "[-.c]f.x" gives "DEV:[a.c]f.x". Surplus '-' signs
        // have no effect at the root directory.
        if (p < end && *p != '-' && *p != '.')
            ToRoot();
        for (; p < end && *p == '-'; p++)
            UpDirectory();
        if (p < end && *p == '.')
            p++;
        while (p < end && *p != ']') {
            const char *name = p;
            while (p < end && *p != '.' && *p != ']')
                p++;
            if (p > name)
                AddDirectory(name, static_cast<int>(p - name));
            if (p < end && *p == '.')
                p++;
        }
        if (p < end)
            p++; // the ']'
    }
    AppendFile(p, static_cast<int>(end - p));
}

int PathVMS::GetCanon(const StrPtr &root, StrBuf &target)
{
    const char *t = Text();
    int n = 0;
    while (n < root.Length() && n < Length() &&
           std::tolower(static_cast<unsigned char>(t[n])) ==
               std::tolower(static_cast<unsigned char>(root.Text()[n])))
        n++;

    // Inside the directory part: root ended at this path's '[', or root's ']' met a '.'.
    bool inDirs;
    if (n == root.Length()) {
        inDirs = n < Length() && t[n] == '[';
        if (inDirs)
            n++;
    } else if (n == root.Length() - 1 && root.Text()[n] == ']' && n < Length() && t[n] == '.') {
        // Root's ']' stands where this path goes on with a subdirectory: root "DEV:[a]" and path
        // "DEV:[a.b]f.c" agree for six bytes, then the rest yields "/b/f.c". "DEV:[ab]f.c" has 'b'
        // at that place and is refused.
        inDirs = true;
        n++;
    } else {
        return 0;
    }

    if (n < Length())
        target.Append("/", 1);
    if (inDirs) {
        while (n < Length() && t[n] != ']') {
            int name = n;
            while (n < Length() && t[n] != '.' && t[n] != ']')
                n++;
            target.Append(t + name, static_cast<unsigned>(n - name));
            target.Append("/", 1);
            if (n < Length() && t[n] == '.')
                n++;
        }
        if (n < Length())
            n++;
    }
    int len = Length() - n;
    const char *file = t + n;
    const char *dot = static_cast<const char *>(std::memchr(file, '.', static_cast<size_t>(len)));
    // Undoes the dot added by AppendFile: "makefile." becomes "makefile". The search finds the
    // first dot, so a name with an earlier one, such as "a.b.", keeps its last dot.
    if (len && dot == file + len - 1)
        len--;
    target.Append(file, static_cast<unsigned>(len));
    return 1;
}
