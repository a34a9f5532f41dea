// File type detection: what a workspace file is (missing, directory, link, empty, text, Unicode,
// UTF-8, UTF-16, binary), from its status and a sample of its leading bytes. Leans on the
// charset converters and the UTF-8 validator.
#include "sys/filesys.h"

#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "i18n/charsetvalid.h"
#include "i18n/charstep.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Turns a file's status and leading bytes into a type code. CheckType settles links, missing
// files, directories, special and empty files from Stat, so none of these is opened; it then
// samples the content and Classify reduces it to three flags. Signatures and byte-order marks are
// tried before the content charset selects the final rules, and a Detect object carries the sample
// and the verdict between those steps. CheckTypeStat stops short of reading content, and
// LooksHighEntropy is a separate measure that CheckType does not use.
bool ValidUTF8(const char *p, int n)
{
    CharSetUTF8Valid v;
    return v.Valid(p, n) != 0; // a character cut by the end of the sample still counts
}

constexpr bool IsAsciiSpace(unsigned char c)
{
    // The range covers tab, line feed, vertical tab, form feed and carriage return, independent of
    // the process locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C locale's control characters that are not white space (NUL included).
constexpr bool IsControl(unsigned char c)
{
    return (c < 0x20 && !IsAsciiSpace(c)) || c == 0x7F;
}

// What each byte says of the sample: bit 0 a high byte, bit 1 a NUL, bit 2 a control byte.
constexpr unsigned char HighBit = 1, ZeroBit = 2, ControlBit = 4;

struct ByteClasses
{
    // Filled at compile time. NUL carries two bits because it is a control byte as well, and bytes
    // from 0x80 up are never counted as control.
    unsigned char of[256] = {};
    constexpr ByteClasses()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = c >= 0x80                                  ? HighBit
                    : c == 0                                   ? ZeroBit | ControlBit
                    : IsControl(static_cast<unsigned char>(c)) ? ControlBit
                                                               : 0;
    }
};
constexpr ByteClasses byteClasses;

// DONE means result holds the answer; TO_UNICODE leaves the choice to Unicode().
enum Next
{
    DONE,
    TO_UNICODE
};

// The verdict in progress over a borrowed sample. The buffer must outlive this object, and n must
// grow along with the bytes read into it.
struct Detect
{
    const char *sample;
    int n;
    bool exec;
    bool high = false, zero = false, control = false;
    bool bom8 = false;
    int candidate = FTYPE_TEXT;
    int result = 0;

    // The executable bit wins: such a file is not looked at for compression signatures.
    int Binary() const
    {
        if (exec)
            return FTYPE_BINARY_EXEC;
        return FileSys::LooksCompressed(sample, n) ? FTYPE_BINARY_COMPRESSED : FTYPE_BINARY;
    }
    int Final(int r) const { return exec ? r | FTYPE_M_EXEC : r; }

    // CONVERT: the sample must convert cleanly and look like text (one white-space character in
    // every 40 at least). Sets result, or asks for the UNICODE step.
    Next Convert(CharSetCvt *cvt, int r, int scan)
    {
        // Without a converter the conversion and white-space tests are skipped, and the sample
        // goes on as if it had passed.
        if (cvt) {
            cvt->ResetErr();
            // Sized from the scan limit, which is at least n. A two-byte UTF-16 unit becomes at
            // most three UTF-8 bytes, so twice the input is enough for that case.
            std::unique_ptr<char[]> out(new char[2 * static_cast<size_t>(scan) + 16]);
            const char *s = sample;
            char *t = out.get();
            int rc = cvt->Cvt(&s, sample + n, &t, out.get() + 2 * static_cast<size_t>(scan) + 16);
            if (rc || cvt->LastErr() == CharSetCvt::NOMAPPING) {
                result = Binary();
                return DONE;
            }
            int chars = 0, spaces = 0;
            // Steps by whole characters, so a multi-byte character counts once in the ratio.
            CharStepUTF8 step(out.get(), t);
            for (char *p = out.get(); p < t; p = step.Next()) {
                ++chars;
                if (IsAsciiSpace(static_cast<unsigned char>(*p)))
                    ++spaces;
            }
            // With 80 characters, two spaces give 80 < 80, which is false, and the sample passes;
            // one space gives 40 < 80 and makes it binary. Empty output passes.
            if (40 * spaces < chars) {
                result = Binary();
                return DONE;
            }
        }
        if (r == FTYPE_UTF16) {
            result = Final(FTYPE_UTF16);
            return DONE;
        }
        return TO_UNICODE;
    }

    int Unicode() const
    {
        int detectUnicode = zvtunable.Value(ZVT_FILESYS_DETECTUNICODE);
        // Pure ASCII content proves no encoding, so the tunable alone decides between Unicode and
        // text.
        if (!high)
            return Final(detectUnicode ? FTYPE_UNICODE : FTYPE_TEXT);
        int r = FTYPE_UNICODE;
        // The tunable must be exactly 1 here, while the byte-order-mark test in CheckType accepts
        // any positive value.
        if (zvtunable.Value(ZVT_FILESYS_DETECTUTF8) == 1 && ValidUTF8(sample, n))
            r = FTYPE_UTF8;
        if (r == FTYPE_UNICODE)
            return Final(detectUnicode ? FTYPE_UNICODE : FTYPE_TEXT);
        return Final(FTYPE_UTF8);
    }
};

// The byte flags of the sample, 64 bytes a step where SSE2 serves, ending early once all three
// are set.
template <class D> void Classify(const unsigned char *u, int n, D &d)
{
    bool high = false, zero = false, control = false;
    int i = 0;
#if defined(__SSE2__)
    // Both bounds are exclusive: above 0x08 and below 0x0E leaves 0x09 to 0x0D, the same range as
    // in IsAsciiSpace. The space character needs no test, as it is not below 0x20.
    const __m128i space0 = _mm_set1_epi8(0x08), space1 = _mm_set1_epi8(0x0E);
    const __m128i c20 = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), none = _mm_set1_epi8(-1);
    for (; i + 64 <= n && !(high && zero && control); i += 64) {
        __m128i h = _mm_setzero_si128(), z = h, c = h;
        for (int k = 0; k < 64; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i + k));
            // The comparisons are signed, so bytes from 0x80 up are negative. Without this mask
            // they would pass as below 0x20 and be flagged as control bytes.
            __m128i ascii = _mm_cmpgt_epi8(v, none);
            __m128i space = _mm_and_si128(_mm_cmpgt_epi8(v, space0), _mm_cmplt_epi8(v, space1));
            __m128i below = _mm_and_si128(_mm_cmplt_epi8(v, c20), ascii);
            // The raw bytes are ORed together because only the top bit of each lane matters, and
            // movemask picks out just that bit.
            h = _mm_or_si128(h, v);
            z = _mm_or_si128(z, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            c = _mm_or_si128(c,
                             _mm_or_si128(_mm_andnot_si128(space, below), _mm_cmpeq_epi8(v, del)));
        }
        high |= _mm_movemask_epi8(h) != 0;
        zero |= _mm_movemask_epi8(z) != 0;
        control |= _mm_movemask_epi8(c) != 0;
    }
#endif
    // The table loop resumes where the 64-byte steps stopped: for 150 bytes they cover 128 and it
    // takes the other 22. Without SSE2 it does all the work.
    unsigned flags = (high ? HighBit : 0) | (zero ? ZeroBit : 0) | (control ? ControlBit : 0);
    for (; i < n && flags != (HighBit | ZeroBit | ControlBit); ++i)
        flags |= byteClasses.of[u[i]];
    d.high = flags & HighBit;
    d.zero = flags & ZeroBit;
    d.control = flags & ControlBit;
}

// The leading bytes read first.
constexpr int FirstPiece = 16384;

// Whether a control byte alone makes the file binary: under every charset but the UTF-16 and
// UTF-32 ones, unless a UTF-16 byte-order mark leads the sample.
bool ControlDecides(int charset, const unsigned char *u, int n)
{
    // In marked UTF-16, ordinary ASCII letters have zero bytes beside them, so a control byte
    // proves nothing.
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
        return false;
    switch (charset) {
    case CharSetApi::UTF_16_NOBOM:
    case CharSetApi::UTF_16_LE:
    case CharSetApi::UTF_16_BE:
    case CharSetApi::UTF_16_LE_BOM:
    case CharSetApi::UTF_16_BE_BOM:
    case CharSetApi::UTF_16:
    case CharSetApi::UTF_32_NOBOM:
    case CharSetApi::UTF_32_LE:
    case CharSetApi::UTF_32_BE:
    case CharSetApi::UTF_32_LE_BOM:
    case CharSetApi::UTF_32_BE_BOM:
    case CharSetApi::UTF_32:
        return false;
    default:
        return true;
    }
}

} // namespace

int FileSys::BinaryScanSize(int n)
{
    // A tunable that has been set overrides the caller's size; otherwise it serves only for a
    // negative n.
    if (n < 0 || zvtunable.IsSet(ZVT_FILESYS_BINARYSCAN))
        return zvtunable.Value(ZVT_FILESYS_BINARYSCAN);
    return n;
}

bool FileSys::LooksCompressed(const char *data, int n)
{
    // Keeps each comparison below inside the data, as the longest signature is four bytes.
    if (n < 5)
        return false;
    static const struct
    {
        const char *magic;
        int len;
    } magics[] = {
        {"GIF", 3},      {"\xFF\xD8\xFF\xEE", 4}, {"\xFF\xD8\xFF\xE0", 4}, {"\xFF\xD8\xFF\xE1", 4},
        {"\x1F\x8B", 2}, {"PK\x03\x04", 4},       {"\xFF\x1F", 2},         {"\x1F\x9D", 2},
    };
    for (const auto &m : magics)
        if (!std::memcmp(data, m.magic, static_cast<size_t>(m.len)))
            return true;
    return false;
}

// log2 of v in 16.16 fixed point.
static uint64_t log2_fixed(uint64_t v)
{
    // One has logarithm zero, and zero is given the same value to keep it out of the shifting
    // below.
    if (v < 2)
        return 0;
    uint64_t k = 0;
    uint64_t x = v;
    // For v = 10, x goes 10, 5, 2 and k ends at 2. The mantissa is then 2.5, which the next step
    // halves to 1.25 while raising k to 3, the whole part of log2(10).
    while (x >= 4) {
        x >>= 1;
        ++k;
    }
    // The mantissa v / 2^k lies in [1, 4); bring it into [1, 2) for the bit-by-bit squaring.
    uint64_t m = (v << 16) >> k; // 16.16
    if (m >= (2ull << 16)) {
        m >>= 1;
        ++k;
    }
    uint64_t result = k << 16;
    // Squaring the mantissa doubles its logarithm, so reaching 2 means the next fraction bit is
    // one. From 1.25 the squares are 1.5625 (bit clear) and about 2.44 (bit set), giving 3.25 so
    // far.
    for (uint64_t bit = 0x8000; bit; bit >>= 1) {
        m = (m * m) >> 16;
        if (m >= (2ull << 16)) {
            m >>= 1;
            result |= bit;
        }
    }
    return result;
}

bool FileSys::LooksHighEntropy(const char *data, int n)
{
    // Short samples are never called high-entropy.
    if (!data || n < 512)
        return false;
    uint64_t counts[256] = {};
    for (int i = 0; i < n; ++i)
        ++counts[static_cast<unsigned char>(data[i])];
    uint64_t un = static_cast<uint64_t>(n);
    uint64_t sum = 0;
    for (uint64_t c : counts)
        if (c)
            sum += c * log2_fixed(c);
    // Shannon entropy in hundredths of a bit per byte, in integers only. With 512 bytes holding
    // each value twice, the logarithms are 9 and 1, so the result is (9 - 1) * 100 = 800, the
    // maximum; a single repeated byte gives 0. Multiplying before the shift keeps the two
    // decimals.
    uint64_t entropy = ((un * log2_fixed(un) - sum) / un * 100) >> 16;
    return entropy >= static_cast<uint64_t>(zvtunable.Value(ZVT_FILESYS_COMPRESSEDENTROPY));
}

int FileSys::CheckTypeStat(int scan)
{
    // The order of the tests matters, since several bits can be set together: a link is reported
    // as a link before existence is asked about.
    int st = Stat();
    if (st & FSF_SYMLINK)
        return FTYPE_SYMLINK;
    if (!(st & FSF_EXISTS))
        return FTYPE_MISSING;
    if (st & FSF_DIRECTORY)
        return FTYPE_DIRECTORY;
    if (st & FSF_SPECIAL)
        return FTYPE_SPECIAL;
    if (st & FSF_EMPTY)
        return FTYPE_EMPTY;
    // A nonzero scan only checks that the file can be opened; no content is read, and an error
    // from the close is ignored.
    if (scan) {
        Error e;
        Open(FOM_READ, &e);
        if (e.Test())
            return FTYPE_UNREADABLE;
        Error ce;
        Close(&ce);
    }
    return (st & FSF_EXECUTABLE) ? FTYPE_BINARY_EXEC : FTYPE_BINARY;
}

int FileSys::CheckType(int scanSize)
{
    int scan = scanSize;
    // The same rule as BinaryScanSize: a tunable that has been set beats the argument.
    if (scanSize < 0 || zvtunable.IsSet(ZVT_FILESYS_BINARYSCAN))
        scan = zvtunable.Value(ZVT_FILESYS_BINARYSCAN);

    int st = Stat();
    if (st & FSF_SYMLINK)
        return FTYPE_SYMLINK;
    if (!(st & FSF_EXISTS))
        return FTYPE_MISSING;
    if (st & FSF_DIRECTORY)
        return FTYPE_DIRECTORY;
    if (st & FSF_SPECIAL)
        return FTYPE_SPECIAL;
    if (st & FSF_EMPTY)
        return FTYPE_EMPTY;
    // Nothing can be sampled, and the buffer below needs a positive size.
    if (scan < 1)
        return FTYPE_UNREADABLE;

    Error e;
    Open(FOM_READ, &e);
    if (e.Test())
        return FTYPE_UNREADABLE;
    // A first piece often decides (a control byte makes a binary file under most charsets);
    // only otherwise is the rest of the sample read. A short read is the whole file.
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(scan)]);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(buf.get());
    int piece = std::min(scan, FirstPiece);
    int n = Read(buf.get(), piece, &e);
    Detect d{buf.get(), n, (st & FSF_EXECUTABLE) != 0};
    if (!e.Test() && n > 0) {
        Classify(u, n, d);
        // With a scan of 65536, a 10000-byte file ends within the first 16384 bytes and needs no
        // second read. A full first piece is followed by another read unless a control byte
        // already settles the matter.
        if (n == piece && piece < scan && !(d.control && ControlDecides(contentCharSet, u, n))) {
            int more = Read(buf.get() + n, scan - n, &e);
            if (more > 0) {
                // Serves only to collect the flags of the second piece, which are then merged; the
                // final tests run on d over the joined sample.
                Detect rest{buf.get() + n, more, false};
                Classify(u + n, more, rest);
                d.high |= rest.high;
                d.zero |= rest.zero;
                d.control |= rest.control;
                n += more;
                d.n = n;
            }
        }
    }
    Close(&e);
    // A failed read or close ends here too, not only a sample without bytes.
    if (e.Test() || n <= 0)
        return FTYPE_EMPTY;

    // Comes before the charset rules because a PDF may hold nothing but printable bytes in its
    // sample and would pass as text.
    if (n >= 5 && !std::memcmp(u, "%PDF-", 5))
        return d.Binary();

    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        if (d.control)
            return d.Binary();
        // Invalid UTF-8 after the mark leaves the file as text, not binary.
        d.candidate = zvtunable.Value(ZVT_FILESYS_DETECTUTF8) > 0 && ValidUTF8(buf.get(), n)
                          ? FTYPE_UTF8
                          : FTYPE_TEXT;
        // Keeps the UTF-16, UTF-32 and default branches below from trying to convert a sample
        // already marked as UTF-8.
        d.bom8 = true;
    }

    // A UTF-16 byte-order mark: converted as UTF-16 whatever the content charset says.
    bool unit3 = n > 2 && u[2];
    // Requiring a nonzero byte in the second unit keeps FF FE 00 00, the little-endian UTF-32
    // mark, out of the UTF-16 path.
    bool unit4 = n > 3 && u[3];
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)) &&
        (unit3 || unit4)) {
        // This changes the file object itself, so the charset stays in force for the caller after
        // the return.
        contentCharSet = CharSetApi::UTF_16_NOBOM;
        std::unique_ptr<CharSetCvt> cvt(
            CharSetCvt::FindCvt(CharSetApi::UTF_16_NOBOM, CharSetApi::UTF_8));
        if (d.Convert(cvt.get(), FTYPE_UTF16, scan) == DONE)
            return d.result;
        return d.Unicode();
    }

    bool plain = !d.zero && !d.high && !d.control;
    switch (contentCharSet) {
    // With no conversion, high bytes say nothing against text; only a control byte makes the file
    // binary.
    case CharSetApi::NOCONV:
        return d.control ? d.Binary() : d.Final(d.candidate);

    case CharSetApi::UTF_8:
    case CharSetApi::UTF_8_BOM:
        if (d.control)
            return d.Binary();
        // High bytes that are not valid UTF-8 fall through and leave the file as text.
        if (d.high && d.candidate == FTYPE_TEXT && ValidUTF8(buf.get(), n))
            return d.Unicode();
        return d.Final(d.candidate);

    case CharSetApi::UTF_16_NOBOM:
    case CharSetApi::UTF_16_LE:
    case CharSetApi::UTF_16_BE:
    case CharSetApi::UTF_16_LE_BOM:
    case CharSetApi::UTF_16_BE_BOM:
    case CharSetApi::UTF_16: {
        // Bytes that are all plain ASCII are taken as text, although the charset expects wide
        // units.
        if (plain || d.bom8)
            return d.Final(d.candidate);
        // Units are assembled low byte first, so the bytes FF FE read as 0xFEFF and FE FF as
        // 0xFFFE; comparing with both values covers either byte order.
        unsigned first = n >= 2 ? static_cast<unsigned>(u[0] | u[1] << 8) : u[0];
        unsigned second = n >= 4 ? static_cast<unsigned>(u[2] | u[3] << 8) : 0;
        if (first == 0xFEFF || first == 0xFFFE)
            return second ? d.Unicode() : d.Binary();
        if (first == 0)
            return d.Binary();
        std::unique_ptr<CharSetCvt> cvt(CharSetCvt::FindCvt(contentCharSet, CharSetApi::UTF_8));
        if (d.Convert(cvt.get(), FTYPE_UNICODE, scan) == DONE)
            return d.result;
        return d.Unicode();
    }

    case CharSetApi::UTF_32_NOBOM:
    case CharSetApi::UTF_32_LE:
    case CharSetApi::UTF_32_BE:
    case CharSetApi::UTF_32_LE_BOM:
    case CharSetApi::UTF_32_BE_BOM:
    case CharSetApi::UTF_32: {
        if (plain || d.bom8)
            return d.Final(d.candidate);
        // Must come before the two-byte test below, since the little-endian UTF-32 mark also
        // begins with FF FE and would be called binary there.
        if (n >= 4 && ((u[0] == 0xFF && u[1] == 0xFE && !u[2] && !u[3]) ||
                       (!u[0] && !u[1] && u[2] == 0xFE && u[3] == 0xFF)))
            return d.Unicode();
        if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
            return d.Binary();
        std::unique_ptr<CharSetCvt> cvt(CharSetCvt::FindCvt(contentCharSet, CharSetApi::UTF_8));
        if (d.Convert(cvt.get(), FTYPE_UNICODE, scan) == DONE)
            return d.result;
        return d.Unicode();
    }

    default: {
        if (d.control)
            return d.Binary();
        std::unique_ptr<CharSetCvt> cvt;
        // Only high bytes make the charset matter; a sample without them, or one with no converter
        // available, keeps its candidate type.
        if (!d.bom8 && d.high)
            cvt.reset(CharSetCvt::FindCvt(contentCharSet, CharSetApi::UTF_8));
        if (!cvt)
            return d.Final(d.candidate);
        // Allows three output bytes for each input byte: a scan of 65536 gives 196624.
        size_t room = 3 * static_cast<size_t>(scan) + 16;
        std::unique_ptr<char[]> out(new char[room]);
        const char *s = buf.get();
        char *t = out.get();
        cvt->ResetErr();
        // A clean conversion raises the candidate to Unicode. A failed one leaves it as it was,
        // unlike Convert, which calls the sample binary.
        if (!cvt->Cvt(&s, buf.get() + n, &t, out.get() + room) &&
            cvt->LastErr() != CharSetCvt::NOMAPPING)
            d.candidate = FTYPE_UNICODE;
        return d.candidate == FTYPE_UNICODE ? d.Unicode() : d.Final(d.candidate);
    }
    }
}
