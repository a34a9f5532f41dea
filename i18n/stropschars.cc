// StrOps: counting and cutting texts by characters of the current charset, abbreviating argument
// lists, and small depot-path operations. Leans on GlobalCharSet and the charset steppers.
#include "support/strops.h"

#include <cstring>
#include <memory>

#include "i18n/charsetapi.h"
#include "i18n/charsetvalid.h"
#include "i18n/charstep.h"
#include "i18n/globalcharset.h"
#include "support/strbuf.h"

namespace {

std::unique_ptr<CharStep> Stepper(const StrPtr &s, int cs)
{
    return std::unique_ptr<CharStep>(CharStep::Create(s.Text(), cs, s.End()));
}

// Byte offset of the start of character k (or the end) in s.
int OffsetOf(const StrPtr &s, int k, int cs)
{
    if (!cs)
        return k < s.Length() ? k : s.Length();
    auto step = Stepper(s, cs);
    return int(step->Next(k) - s.Text());
}

} // namespace

int StrOps::CharCnt(const StrPtr &s)
{
    int cs = GlobalCharSet::Get();
    if (!cs)
        return s.Length();
    return Stepper(s, cs)->CountChars(s.End());
}

void StrOps::CharCopy(const StrPtr &in, StrBuf &out, int n)
{
    int cs = GlobalCharSet::Get();
    // A text of at most n bytes cannot hold more than n characters, so it is taken whole without
    // stepping. A negative n counts as 0.
    int len = in.Length() <= n ? in.Length() : OffsetOf(in, n < 0 ? 0 : n, cs);
    if (out.Text() == in.Text()) {
        out.SetLength(len);
        out.NulTerminate();
        return;
    }
    out.Set(in.Text(), unsigned(len));
}

int StrOps::SafeLen(const StrPtr &s)
{
    if (GlobalCharSet::Get() != CharSetApi::UTF_8)
        return s.Length();
    CharSetUTF8Valid v;
    const char *last = s.End();
    // Both other results leave last at the start of the offending character, so text cut inside
    // its final character loses just that one, and invalid text ends before the first bad one.
    if (v.Valid(s.Text(), s.Length(), &last) != 1)
        return int(last - s.Text());
    return s.Length();
}

void StrOps::ScrunchArgs(StrBuf &out, int argc, StrPtr *argv, int width, int delimiter,
                         const char *escapes)
{
    if (argc <= 0)
        return;
    int cs = GlobalCharSet::Get();
    auto display = [&](int i, StrBuf &d) {
        if (escapes) {
            StrBuf wild;
            WildToStr(argv[i], wild, escapes);
            EncodeNonPrintable(wild, d);
        } else {
            d.Set(argv[i]);
        }
    };
    // The share of each argument; below four arguments it stays a quarter of the width. Width 80
    // gives 20 for two arguments and 8 for ten.
    int per = width / (argc < 4 ? argc : 4);
    StrBuf last;
    display(argc - 1, last);
    int lastChars = CharCnt(last);
    // What out already holds is not charged to width, and up to one share is set aside for the
    // last argument. Ten arguments of 8 characters with width 80 and an empty out give 80 - 8 =
    // 72.
    int limit = width + CharCnt(out) - (lastChars < per ? lastChars : per);

    for (int i = 0; i < argc; i++) {
        StrBuf d;
        display(i, d);
        int chars = CharCnt(d);
        if (i < argc - 1) {
            int m = chars < per ? chars : per;
            // Delimiters in out count too. In the case above each argument adds 9 characters, so
            // the ninth meets 72 + 8 > 72, and (1) with the last argument ends the list.
            if (CharCnt(out) + m > limit) {
                char num[24], *p = num + sizeof num;
                int left = argc - i - 1;
                *--p = 0;
                do
                    *--p = char('0' + left % 10);
                while (left /= 10);
                out.Append("(");
                out.Append(p);
                out.Append(")");
                out.AppendChar(char(delimiter));
                out.Append(&last);
                out.NulTerminate();
                return;
            }
            if (chars > m) {
                // Head and tail get equal parts around the dots: a share of 16 gives k = 6 and 6 +
                // 3 + 6 = 15 characters. A share under 3 still prints the dots.
                int k = (m - 3) / 2;
                if (k < 0)
                    k = 0;
                out.Append(d.Text(), unsigned(OffsetOf(d, k, cs)));
                out.Append("...");
                int from = OffsetOf(d, chars - k, cs);
                out.Append(d.Text() + from, unsigned(d.Length() - from));
            } else {
                out.Append(&d);
            }
            out.AppendChar(char(delimiter));
        } else {
            out.Append(&d);
        }
    }
    out.NulTerminate();
}

void StrOps::GetDepotName(const char *text, StrBuf &out)
{
    if (strncmp(text, "//", 2))
        return;
    if (const char *slash = strchr(text + 2, '/'))
        out.Append(text + 2, unsigned(slash - text - 2));
}

void StrOps::GetDepotFileExtension(const StrBuf &path, StrBuf &ext)
{
    const char *dot = strrchr(path.Text(), '.');
    const char *slash = strrchr(path.Text(), '/');
    // A dot before the last slash belongs to a directory: //d/v1.2/file leaves ext as it was,
    // while //d/a.tar.gz gives gz.
    if (dot && (!slash || dot > slash) && dot < path.End())
        ext.Set(dot + 1);
}

int StrOps::StreamNameInPath(const char *text, int depth, StrBuf &out)
{
    if (strncmp(text, "//", 2))
        return 0;
    const char *p = text + 2;
    // With depth 1, //s/main/a.c stops at the second slash after the leading pair, and out becomes
    // //s/main. A path that ends right after the name has no such slash and gives 0.
    for (int found = 0; (p = strchr(p, '/')); ++p)
        if (++found == depth + 1) {
            out.Set(text, unsigned(p - text));
            return depth;
        }
    return 0;
}

void StrOps::CommonPath(StrBuf &common, int &flag, const StrPtr &path)
{
    if (!common.Length()) {
        common.Set(path);
        int cut = 1;
        for (int i = common.Length() - 1; i > 0; i--)
            if (common.Text()[i] == '/') {
                cut = i + 1;
                break;
            }
        if (cut < common.Length()) {
            common.SetLength(cut);
            common.NulTerminate();
        }
        return;
    }
    const char *a = common.Text(), *b = path.Text();
    int n = common.Length() < path.Length() ? common.Length() : path.Length();
    int l = 0;
    // ASCII letters that differ only in case differ by the bit 0x20, so SEqualF is asked just for
    // such pairs. The spelling already in common is kept.
    while (l < n && (a[l] == b[l] || ((a[l] ^ b[l]) == 0x20 && StrPtr::SEqualF(a[l], b[l]))))
        l++;
    // A slash in either remainder means the paths part above the file name, so no single directory
    // holds them all.
    if (!flag && (memchr(a + l, '/', common.Length() - l) || memchr(b + l, '/', path.Length() - l)))
        flag = 1;
    if (flag == 1 && l > 0 && a[l - 1] == '.')
        l--;
    common.SetLength(l);
    common.NulTerminate();
}
