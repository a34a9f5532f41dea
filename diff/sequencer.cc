// The token readers: how each kind of token is cut, hashed and compared. Leans on Sequence, whose
// text is in memory, so comparing two tokens reads both texts in place.
#include "diff/sequencer.h"

#include "diff/sequence.h"
#include "support/error.h"

#include <cctype>
#include <cstring>

namespace {

// Order matters to the hash: "ab" gives 97 * 293 + 98 = 28519 and "ba" gives 98 * 293 + 97 =
// 28811. Overflow wraps, as unsigned arithmetic does, so long tokens need no special care.
inline unsigned Step(unsigned hash, unsigned char c)
{
    return hash * 293u + c;
}

inline bool IsLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}

inline bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

inline bool IsWhite(unsigned char c)
{
    return IsBlank(c) || IsLineEnd(c);
}

// The end of the line starting at p: after LF, CR or CR LF, or the end of the text.
inline const unsigned char *LineEnd(const unsigned char *p, const unsigned char *end)
{
    while (p < end) {
        unsigned char c = *p++;
        if (c == '\n')
            return p;
        // The byte after a CR is looked at only while inside the text, so a CR as the very last
        // byte ends its line by itself.
        if (c == '\r')
            return (p < end && *p == '\n') ? p + 1 : p;
    }
    return p;
}

// True for an empty range too, so a token that has been used up counts as having a white rest.
bool RestIsWhite(const unsigned char *p, const unsigned char *end)
{
    for (; p < end; ++p)
        if (!IsWhite(*p))
            return false;
    return true;
}

// The character classes of WClassReader.
enum WClass
{
    WC_WORD,
    WC_BLANK,
    WC_OTHER,
    WC_CR,
    WC_LF,
};

inline WClass ClassOf(unsigned char c)
{
    // Bytes from 0x80 up count as word characters, which keeps a multi-byte UTF-8 letter inside
    // its word. The underscore is not alphanumeric and falls to WC_OTHER.
    if (c >= 0x80 || (c < 0x80 && std::isalnum(c)))
        return WC_WORD;
    if (c == '\n')
        return WC_LF;
    if (c == '\r')
        return WC_CR;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f')
        return WC_BLANK;
    return WC_OTHER;
}

} // namespace

// The reader comes from new and belongs to the caller. It keeps the pointer s without owning it,
// so the Sequence must live as long as the reader is used.
Sequencer *Sequencer::Create(int sequence, Sequence *s)
{
    switch (sequence) {
    case 1:
        return new WordReader(s);
    case 2:
        return new DifflReader(s);
    case 3:
        return new DiffbReader(s);
    case 4:
        return new DiffwReader(s);
    case 5:
        return new WClassReader(s);
    default:
        return new LineReader(s);
    }
}

int Sequencer::Equal(int i, Sequence *other, int j)
{
    long long len = seq->Length(i);
    // The lengths are compared first, so memcmp reads the same number of bytes from both texts and
    // stays within both tokens.
    return len == other->Length(j) &&
           std::memcmp(seq->Data() + seq->Start(i), other->Data() + other->Start(j),
                       static_cast<size_t>(len)) == 0;
}

void LineReader::Load(Error *e)
{
    const unsigned char *base = seq->Data();
    const unsigned char *end = base + seq->Size();
    const unsigned char *p = base;
    // The test of e ends the cutting as soon as StoreLine fails. An error already set on entry
    // means that no token is stored, and so does an empty text.
    while (p < end && !e->Test()) {
        const void *nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        // Without a further line feed the token runs to the end of the text: "a\nb" gives "a\n"
        // and "b".
        const unsigned char *stop = nl ? static_cast<const unsigned char *>(nl) + 1 : end;
        unsigned hash = 0;
        for (; p < stop; ++p)
            hash = Step(hash, *p);
        // StoreLine takes the token's end from the read position, so the offset has to be set
        // before the call. The other readers keep the same order.
        seq->SetOffset(p - base);
        seq->StoreLine(hash, e);
    }
}

void WordReader::Load(Error *e)
{
    const unsigned char *base = seq->Data();
    const unsigned char *end = base + seq->Size();
    const unsigned char *p = base;
    while (p < end && !e->Test()) {
        unsigned hash = 0;
        while (p < end) {
            unsigned char c = *p++;
            hash = Step(hash, c);
            // The white-space byte is already hashed and belongs to the token it ends. A second
            // one in a row becomes a token of its own: "a  b" is cut into "a ", " " and "b", and
            // CR LF is split between two tokens.
            if (std::isspace(c))
                break;
        }
        seq->SetOffset(p - base);
        seq->StoreLine(hash, e);
    }
}

void WClassReader::Load(Error *e)
{
    const unsigned char *base = seq->Data();
    const unsigned char *end = base + seq->Size();
    const unsigned char *p = base;
    while (p < end && !e->Test()) {
        unsigned hash = 0;
        WClass cls = ClassOf(*p);
        // Line feeds are taken singly, so two blank lines stay two tokens, while other classes are
        // gathered into runs. "ab, c\r\n" becomes "ab", ",", " ", "c" and "\r\n".
        if (cls == WC_LF) {
            hash = Step(hash, *p++);
        } else {
            while (p < end && ClassOf(*p) == cls)
                hash = Step(hash, *p++);
            // Carriage returns right before a line feed go with it.
            if (cls == WC_CR && p < end && *p == '\n')
                hash = Step(hash, *p++);
        }
        seq->SetOffset(p - base);
        seq->StoreLine(hash, e);
    }
}

void DifflReader::Load(Error *e)
{
    const unsigned char *base = seq->Data();
    const unsigned char *end = base + seq->Size();
    const unsigned char *p = base;
    while (p < end && !e->Test()) {
        const unsigned char *stop = LineEnd(p, end);
        // HashLine is virtual: DiffbReader and DiffwReader use this same cutting and change just
        // what goes into the hash.
        unsigned hash = HashLine(p, stop);
        p = stop;
        seq->SetOffset(p - base);
        seq->StoreLine(hash, e);
    }
}

unsigned DifflReader::HashLine(const unsigned char *p, const unsigned char *end)
{
    unsigned hash = 0;
    for (; p < end && !IsLineEnd(*p); ++p)
        hash = Step(hash, *p);
    // One '\n' stands for whatever ended the line, so "abc\n", "abc\r\n" and an unterminated "abc"
    // at the end of the text hash alike.
    return Step(hash, '\n');
}

int DifflReader::Equal(int i, Sequence *other, int j)
{
    long long la = seq->Length(i);
    long long lb = other->Length(j);
    long long extra = la > lb ? la - lb : lb - la;
    // Lengths further apart than the tolerance settle the answer before any text is read. LF
    // against CR LF differs by one byte and passes.
    if (extra > tolerance)
        return 0;
    const unsigned char *a = seq->Data() + seq->Start(i);
    const unsigned char *b = other->Data() + other->Start(j);
    long long n = la < lb ? la : lb;
    for (long long k = 0; k < n; ++k)
        if (a[k] != b[k])
            return IsLineEnd(a[k]) || IsLineEnd(b[k]);
    if (!extra)
        return 1;
    // The shorter token matched completely, so the longer one's next byte decides: "one" equals
    // "one\n" but not "ones".
    return IsLineEnd(la > lb ? a[n] : b[n]);
}

unsigned DiffbReader::HashLine(const unsigned char *p, const unsigned char *end)
{
    // Line ends go first, so that blanks before them are seen as trailing blanks below.
    while (end > p && IsLineEnd(end[-1]))
        --end;
    unsigned hash = 0;
    while (p < end) {
        if (IsBlank(*p)) {
            while (p < end && IsBlank(*p))
                ++p;
            // A run of blanks counts as one space, and a run at the end of the line as nothing: "a
            // \t b  \n" hashes like "a b". Leading blanks still count as one space. This has to
            // agree with Equal, since ProbablyEqual goes by the hash alone.
            if (p < end)
                hash = Step(hash, ' ');
            continue;
        }
        hash = Step(hash, *p++);
    }
    return hash;
}

int DiffbReader::Equal(int i, Sequence *other, int j)
{
    const unsigned char *a = seq->Data() + seq->Start(i);
    const unsigned char *ae = a + seq->Length(i);
    const unsigned char *b = other->Data() + other->Start(j);
    const unsigned char *be = b + other->Length(j);
    while (a < ae && b < be) {
        // Blanks are skipped only where both sides have white space, so "a b" and "ab" stay
        // different. A blank facing a line end also enters here, which lets "a \n" match "a\r\n".
        if (IsWhite(*a) && IsWhite(*b)) {
            while (a < ae && IsBlank(*a))
                ++a;
            while (b < be && IsBlank(*b))
                ++b;
            if (a == ae || b == be)
                break;
        }
        if (*a != *b)
            break;
        ++a;
        ++b;
    }
    // Whatever stopped the loop, the tokens are equal if nothing but white space is left on both
    // sides.
    return RestIsWhite(a, ae) && RestIsWhite(b, be);
}

unsigned DiffwReader::HashLine(const unsigned char *p, const unsigned char *end)
{
    unsigned hash = 0;
    for (; p < end; ++p)
        if (!IsWhite(*p))
            hash = Step(hash, *p);
    return hash;
}

int DiffwReader::Equal(int i, Sequence *other, int j)
{
    const unsigned char *a = seq->Data() + seq->Start(i);
    const unsigned char *ae = a + seq->Length(i);
    const unsigned char *b = other->Data() + other->Start(j);
    const unsigned char *be = b + other->Length(j);
    for (;;) {
        while (a < ae && IsBlank(*a))
            ++a;
        while (b < be && IsBlank(*b))
            ++b;
        // Blanks are skipped on each side independently before this test, so it compares the next
        // visible bytes or line ends. Differing line ends stop the loop and are accepted by the
        // check of the rest.
        if (a == ae || b == be || *a != *b)
            break;
        ++a;
        ++b;
    }
    return RestIsWhite(a, ae) && RestIsWhite(b, be);
}
