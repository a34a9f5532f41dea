// FileIOBuffer: line-ending translation a chunk at a time with memccpy and memchr on the one
// buffer, made at the first read or write; no allocation per read or write after that.
#include "sys/fileiobuffer.h"

#include "support/error.h"
#include "support/md5.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZV_WIDE_TRANSLATE 1
#endif

namespace {

bool IsGunzip(int type)
{
    return (type & FTYPE_M_COMPMASK) == FTYPE_M_GUNZIP;
}

#ifdef ZV_WIDE_TRANSLATE
// Processors that compress bytes (AVX-512 VBMI2) translate sixty-four bytes a step without a
// branch: lone CRs blend into LF where the line type wants it, then the CR of every CR LF pair
// drops out. Stops with under 65 bytes left, as the byte after a step decides a final CR.
template <LineType lt>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) void
TranslateWide(const char *&from, const char *e, char *&to)
{
    const __m512i vcr = _mm512_set1_epi8('\r');
    const __m512i vlf = _mm512_set1_epi8('\n');
    // Locals, not the references: the stores would otherwise reload them every step.
    const char *s = from;
    char *o = to;
    for (; e - s >= 65; s += 64) {
        __m512i v = _mm512_loadu_si512(s);
        __mmask64 cr = _mm512_cmpeq_epi8_mask(v, vcr);
        if (lt == LINETYPE_CR) {
            _mm512_storeu_si512(o, _mm512_mask_mov_epi8(v, cr, vlf));
            o += 64;
            continue;
        }
        __mmask64 pair = _mm512_mask_cmpeq_epi8_mask(cr, _mm512_loadu_si512(s + 1), vlf);
        if (lt == LINETYPE_SHARED)
            v = _mm512_mask_mov_epi8(v, _kandn_mask64(pair, cr), vlf);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(_knot_mask64(pair), v));
        o += 64 - _mm_popcnt_u64(pair);
    }
    from = s;
    to = o;
}

bool HasWideTranslate()
{
    static const bool has =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
    return has;
}
#endif

// Copies one chunk of file text to out with the read translation of a CR, CRLF or SHARED line
// type. CR LF pairs inside the chunk fold into LF (CRLF, SHARED); a lone CR stays (CRLF) or
// becomes LF (CR, SHARED). A CR that ends the chunk is delivered as CR (CRLF) or LF (SHARED) and
// reported in crAtEnd, so that the caller can fold an LF that starts the next chunk. Output never
// outgrows input. Sets the bytes consumed and returns the bytes delivered.
int TranslateIn(const char *src, int n, char *out, LineType lt, int &consumed, bool &crAtEnd)
{
    const char *s = src;
    const char *e = src + n;
    char *o = out;
    const bool fold = lt != LINETYPE_CR;
    const char lone = lt == LINETYPE_CRLF ? '\r' : '\n';
    crAtEnd = false;

#ifdef ZV_WIDE_TRANSLATE
    if (HasWideTranslate()) {
        if (lt == LINETYPE_CR)
            TranslateWide<LINETYPE_CR>(s, e, o);
        else if (lt == LINETYPE_CRLF)
            TranslateWide<LINETYPE_CRLF>(s, e, o);
        else
            TranslateWide<LINETYPE_SHARED>(s, e, o);
    }
#endif
#ifdef __SSE2__
    // Sixteen bytes at a time; a block with a CR LF is stored in pieces with overlapping
    // 16-byte stores, so keep 32 bytes of slack on both sides.
    const __m128i vcr = _mm_set1_epi8('\r');
    const __m128i vlf = _mm_set1_epi8('\n');
    while (e - s >= 33) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i isCr = _mm_cmpeq_epi8(v, vcr);
        if (!_mm_movemask_epi8(isCr)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
            s += 16;
            o += 16;
            continue;
        }
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 1));
        __m128i pair = fold ? _mm_and_si128(isCr, _mm_cmpeq_epi8(next, vlf)) : _mm_setzero_si128();
        __m128i single = _mm_andnot_si128(pair, isCr);
        if (lone == '\n') // lone CRs become LF
            v = _mm_or_si128(_mm_andnot_si128(single, v), _mm_and_si128(single, vlf));
        unsigned drop = static_cast<unsigned>(_mm_movemask_epi8(pair));
        if (!drop) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
            s += 16;
            o += 16;
            continue;
        }
        // Drop the CR of each pair: store the bytes between the dropped ones. CRLF text keeps
        // lone CRs, so its pieces load straight from the source; the others load from the
        // translated copy.
        alignas(16) char block[32];
        const char *from = s;
        if (lone == '\n') {
            _mm_store_si128(reinterpret_cast<__m128i *>(block), v);
            _mm_store_si128(reinterpret_cast<__m128i *>(block + 16),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16)));
            from = block;
        }
        int prev = 0;
        while (drop) {
            int p = __builtin_ctz(drop);
            drop &= drop - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + prev)));
            o += p - prev;
            prev = p + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + prev)));
        o += 16 - prev;
        s += 16;
    }
#endif

    while (s < e) {
        const char *cr = static_cast<const char *>(memchr(s, '\r', static_cast<size_t>(e - s)));
        if (!cr) {
            std::memcpy(o, s, static_cast<size_t>(e - s));
            o += e - s;
            s = e;
            break;
        }
        std::memcpy(o, s, static_cast<size_t>(cr - s));
        o += cr - s;
        s = cr + 1;
        if (!fold) {
            *o++ = '\n';
        } else if (s == e) {
            *o++ = lone;
            crAtEnd = true;
        } else if (*s == '\n') {
            *o++ = '\n';
            ++s;
        } else {
            *o++ = lone;
        }
    }
    consumed = static_cast<int>(s - src);
    return static_cast<int>(o - out);
}

} // namespace

FileIOBuffer::FileIOBuffer(LineType lt) : lineType(lt), size(BufferSize()) {}

FileIOBuffer::~FileIOBuffer()
{
    // Closing flushes the text still pending, so deleting an open file loses nothing.
    Cleanup();
}

void FileIOBuffer::SetBufferSize(unsigned long n)
{
    if (fd != -1 || n == 0)
        return;
    size = static_cast<int>(n);
    buf.reset();
}

char *FileIOBuffer::Buf()
{
    if (!buf)
        buf.reset(new char[size]);
    return buf.get();
}

void FileIOBuffer::SetDigest(MD5 *m)
{
    if (IsGunzip(type))
        contentDigest = m;
    else
        checksum = m;
}

void FileIOBuffer::Open(FileOpenMode m, Error *e)
{
    if (IsGunzip(type))
        textLink = this;
    FileIOCompress::Open(m, e);
    rpos = icnt = ocnt = 0;
}

void FileIOBuffer::Write(const char *data, int len, Error *e)
{
    if (IsGunzip(type))
        FileIOCompress::Write(data, len, e);
    else
        WriteText(data, len, e);
}

void FileIOBuffer::WriteText(const char *data, int len, Error *e)
{
    if (len <= 0)
        return;
    const char *p = data;
    const char *end = data + len;
    bool lfPending = false;
    // Untranslated text of a buffer or more goes straight to the file when nothing is pending
    // and no converter stands between the buffer and the disk.
    if (!ocnt && len >= size && (lineType == LINETYPE_LF || lineType == LINETYPE_SHARED) &&
        !Converts()) {
        WriteThrough(data, len, e);
        return;
    }
    while (p < end || lfPending) {
        if (ocnt == size) {
            FlushBuffer(e);
            if (e->Test())
                return;
        }
        if (lfPending) {
            Buf()[ocnt++] = '\n';
            lfPending = false;
            continue;
        }
        int n = size - ocnt;
        if (end - p < n)
            n = static_cast<int>(end - p);
        char *dst = Buf() + ocnt;
        int copied = n;
        if (lineType == LINETYPE_CR || lineType == LINETYPE_CRLF) {
            char *q = static_cast<char *>(memccpy(dst, p, '\n', static_cast<size_t>(n)));
            if (q) {
                copied = static_cast<int>(q - dst);
                q[-1] = '\r';
                lfPending = lineType == LINETYPE_CRLF;
            }
        } else {
            std::memcpy(dst, p, static_cast<size_t>(n));
        }
        ocnt += copied;
        p += copied;
    }
}

void FileIOBuffer::WriteLoop(const char *data, int len, int flush, Error *e)
{
    WriteText(data, len, e);
    if (flush)
        while (ocnt && !e->Test())
            FlushBuffer(e);
    if (contentDigest && len > 0)
        contentDigest->Update(data, static_cast<unsigned long long>(len));
}

void FileIOBuffer::FlushBuffer(Error *e)
{
    WriteThrough(Buf(), ocnt, e);
    ocnt = 0;
}

void FileIOBuffer::FillBuffer(Error *e)
{
    int n = ReadThrough(Buf(), size, e);
    rpos = 0;
    icnt = n > 0 ? n : 0;
}

int FileIOBuffer::Read(char *dst, int room, Error *e)
{
    if (!IsGunzip(type))
        return ReadText(dst, room, e);
    int n = FileIOCompress::Read(dst, room, e);
    return e->Test() ? -1 : n;
}

int FileIOBuffer::ReadText(char *dst, int room, Error *e)
{
    if (room <= 0)
        return 0;
    int done = 0;
    bool crDelivered = false;
    const bool direct = lineType == LINETYPE_LF && !Converts();
    while (done < room || crDelivered) {
        // Untranslated, unconverted text needs no staging: a large read goes straight into the
        // caller's room.
        if (direct && !icnt && !crDelivered && room - done >= size) {
            int n = ReadThrough(dst + done, room - done, e);
            if (e->Test())
                return -1;
            if (n <= 0)
                break;
            done += n;
            continue;
        }
        if (!icnt) {
            FillBuffer(e);
            if (e->Test())
                return -1;
            if (!icnt)
                break;
        }
        if (crDelivered) {
            crDelivered = false;
            if (Buf()[rpos] == '\n') {
                ++rpos;
                --icnt;
                dst[done - 1] = '\n';
            }
            continue;
        }
        int n = room - done;
        if (icnt < n)
            n = icnt;
        const char *src = Buf() + rpos;
        char *out = dst + done;
        if (lineType == LINETYPE_LF) {
            std::memcpy(out, src, static_cast<size_t>(n));
            done += n;
            rpos += n;
            icnt -= n;
            continue;
        }
        int consumed;
        done += TranslateIn(src, n, out, lineType, consumed, crDelivered);
        rpos += consumed;
        icnt -= consumed;
    }
    return done;
}

int FileIOBuffer::ReadLine(StrBuf *line, Error *e)
{
    line->Clear();
    line->NulTerminate();
    const int max = size;
    bool complete = false;
    bool lfCheck = false;
    for (;;) {
        if (complete && !lfCheck)
            return 1;
        if (!complete && line->Length() >= max)
            return -1;
        if (!icnt) {
            FillBuffer(e);
            if (e->Test() || !icnt)
                return complete ? 1 : line->Length() ? -1 : 0;
        }
        if (lfCheck) {
            lfCheck = false;
            if (Buf()[rpos] == '\n') {
                ++rpos;
                --icnt;
            }
            continue;
        }
        int n = icnt < max ? icnt : max;
        const char *src = Buf() + rpos;
        const char *lf = static_cast<const char *>(memchr(src, '\n', static_cast<size_t>(n)));
        int take = n; // bytes consumed
        int keep = n; // bytes that go to the line
        switch (lineType) {
        case LINETYPE_CRLF:
        case LINETYPE_SHARED:
            if (lf) {
                keep = static_cast<int>(lf - src);
                take = keep + 1;
                if (keep && src[keep - 1] == '\r')
                    --keep;
                complete = true;
            } else if (src[n - 1] == '\r') {
                keep = n - 1;
                complete = lfCheck = true;
            }
            break;
        case LINETYPE_CR: {
            const char *stop = lf ? lf : src + n;
            const char *cr = static_cast<const char *>(memchr(src, '\r', stop - src));
            const char *term = cr ? cr : lf;
            if (term) {
                keep = static_cast<int>(term - src);
                take = keep + 1;
                complete = true;
            }
            break;
        }
        default:
            if (lf) {
                keep = static_cast<int>(lf - src);
                take = keep + 1;
                complete = true;
            }
            break;
        }
        line->Append(src, static_cast<unsigned>(keep));
        rpos += take;
        icnt -= take;
    }
}

void FileIOBuffer::Close(Error *e)
{
    if (!IsGunzip(type))
        while (ocnt && !e->Test())
            FlushBuffer(e);
    // A COMP_GUNZIP file's text stays pending: the stream's close hands over its last inflated
    // bytes and flushes them with it.
    FileIOCompress::Close(e);
    ocnt = 0;
}

void FileIOBuffer::Seek(long long offset, Error *e)
{
    if (mode == FOM_WRITE && ocnt)
        FlushBuffer(e);
    if (!e->Test())
        FileIOCompress::Seek(offset, e);
    rpos = icnt = ocnt = 0;
}

long long FileIOBuffer::Tell()
{
    long long pos = FileIOCompress::Tell();
    return mode == FOM_READ ? pos - icnt : pos + ocnt;
}
