// Sequence: the token table and the text it indexes; the text goes out with the line-end
// conversion of the output. Leans on ReadFile, the token readers and Error.
#include "diff/sequence.h"

#include "diff/diffflags.h"
#include "diff/sequencer.h"
#include "support/error.h"
#include "support/strptr.h"
#include "sys/filesys.h"
#include "sys/readfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Copies up to n source bytes into dst (at most dstLen stored) with the line-end conversion;
// returns the bytes stored and advances src over what was consumed.
long long Textcpy(char *dst, long long dstLen, const unsigned char *&src, long long n,
                  LineType lineType)
{
    const unsigned char *s = src;
    const unsigned char *end = src + n;
    long long stored = 0;
    switch (lineType) {
    case LINETYPE_CRLF:
    case LINETYPE_SHARED:
        while (s < end && stored < dstLen) {
            // A pair is taken whole for one stored byte, so a full dst never splits it. A lone
            // carriage return is copied as it is: "a\r\nb\rc" becomes "a\nb\rc".
            if (*s == '\r' && s + 1 < end && s[1] == '\n') {
                dst[stored++] = '\n';
                s += 2;
            } else {
                dst[stored++] = static_cast<char>(*s++);
            }
        }
        break;
    case LINETYPE_CR:
        while (s < end && stored < dstLen) {
            unsigned char c = *s++;
            dst[stored++] = c == '\r' ? '\n' : static_cast<char>(c);
        }
        break;
    default: {
        long long k = n < dstLen ? n : dstLen;
        std::memcpy(dst, s, static_cast<size_t>(k));
        s += k;
        stored = k;
        break;
    }
    }
    src = s;
    return stored;
}

} // namespace

Sequence::Sequence(FileSys *f, const DiffFlags &flags, Error *e)
{
    sequencer = Sequencer::Create(flags.sequence, this);
    ReadText(f, e);
    Load(e);
}

Sequence::Sequence(const StrPtr &t, const DiffFlags &flags, Error *e)
{
    sequencer = Sequencer::Create(flags.sequence, this);
    SetText(t);
    Load(e);
}

// Cuts what text there is, also after a failed read: the tokens read so far stay usable.
void Sequence::Load(Error *e)
{
    Error le;
    // This has to follow the reading of the text, whose size sets the first estimate of the table.
    GrowLineBuf(&le);
    if (!le.Test()) {
        lines[0].offset = 0;
        lines[1].offset = 0;
        offset = 0;
        sequencer->Load(&le);
    }
    if (le.Test() && !e->Test())
        *e = le;
}

bool Sequence::ReserveText(long long n, const char *what, Error *e)
{
    if (n + 1 <= textCapacity)
        return true;
    // Grows by half, or to n plus the closing zero byte if that is more: from 1001, a request for
    // 1200 gives 1501 and one for 4000 gives 4001. On failure the old buffer and its text remain.
    long long want = textCapacity + textCapacity / 2;
    if (want < n + 1)
        want = n + 1;
    void *grown = static_cast<unsigned long long>(want) <= SIZE_MAX
                      ? std::realloc(text, static_cast<size_t>(want))
                      : nullptr;
    if (!grown) {
        errno = ENOMEM; // also for a size no allocation could reach
        e->Sys("new", what);
        return false;
    }
    text = static_cast<unsigned char *>(grown);
    textCapacity = want;
    return true;
}

void Sequence::SetText(const StrPtr &t)
{
    textSize = 0;
    Error e;
    if (!ReserveText(t.Length(), "text", &e))
        throw std::bad_alloc(); // as copying the text into a string would fail
    std::memcpy(text, t.Text(), static_cast<size_t>(t.Length()));
    textSize = t.Length();
    text[textSize] = 0;
}

void Sequence::ReadText(FileSys *f, Error *e)
{
    textSize = 0;
    if (text)
        text[0] = 0;
    ReadFile in;
    in.Open(f, e);
    if (e->Test())
        return;
    // The recorded size is a first guess: translated text may come out longer.
    long long want = in.Size() > 0 ? in.Size() : 0;
    for (;;) {
        // A file of exactly the guessed size fills the first read, so another of up to 65536 bytes
        // is tried; a short read ends the loop.
        long long room = want > textSize ? want - textSize : 65536;
        if (!ReserveText(textSize + room, f->Path()->Text(), e))
            break;
        long long n = in.Memcpy(reinterpret_cast<char *>(text) + textSize, room);
        textSize += n > 0 ? n : 0;
        if (n < room)
            break;
    }
    if (text)
        text[textSize] = 0;
    in.Close();
    // Read errors are collected only here, so what arrived before a failure is kept in text.
    if (in.GetError().Test() && !e->Test())
        *e = in.GetError();
}

// Copies the token table but not the text, which Reuse has to supply before tokens can be compared
// or written.
Sequence::Sequence(const Sequence &other, const DiffFlags &flags)
{
    sequencer = Sequencer::Create(flags.sequence, this);
    capacity = other.lineCount + 2;
    lines = static_cast<Line *>(std::malloc(sizeof(Line) * static_cast<size_t>(capacity)));
    if (!lines) {
        capacity = 0;
        return;
    }
    std::memcpy(lines, other.lines, sizeof(Line) * static_cast<size_t>(other.lineCount + 1));
    lineCount = other.lineCount;
}

Sequence::~Sequence()
{
    delete sequencer;
    std::free(lines);
    std::free(text);
}

// Replaces the text without cutting it again, so it must be the same text the token table was made
// from.
void Sequence::Reuse(FileSys *f, Error *e)
{
    ReadText(f, e);
    offset = 0;
}

void Sequence::Reuse(const StrPtr &t, Error *)
{
    SetText(t);
    offset = 0;
}

// Drops the text but keeps its buffer and the token table, so a later Reuse can carry on with
// both.
void Sequence::Release()
{
    textSize = 0;
    if (text)
        text[0] = 0;
    offset = 0;
}

int Sequence::Equal(int i, VSequence *other, int j)
{
    // Differing hashes settle it at once; equal ones prove nothing, so the sequencer then decides.
    // The cast is unchecked, so other must be a Sequence.
    return ProbablyEqual(i, other, j) && sequencer->Equal(i, static_cast<Sequence *>(other), j);
}

void Sequence::StoreLine(unsigned hash, Error *e)
{
    // A token puts its hash in its own entry and its end offset in the next, so one entry beyond
    // lineCount must exist.
    if (lineCount + 1 >= capacity) {
        GrowLineBuf(e);
        if (e->Test())
            return;
    }
    lines[lineCount].hash = hash;
    lines[lineCount + 1].offset = static_cast<uint64_t>(offset);
    ++lineCount;
}

void Sequence::GrowLineBuf(Error *e)
{
    long long size = textSize;
    long long want;
    if (!growths) {
        // The first guess is 32 bytes a token, with some to spare: 32000 bytes give 1200 entries.
        want = size / 32 + 200;
    } else if (growths == 1 && lineCount > 0 && End(lineCount - 1) > 0) {
        // The tokens read so far now give a mean length, and the total is estimated from it with
        // 30 percent added: 32000 bytes at 10 a token give 4160 entries.
        long long average = End(lineCount - 1) / lineCount;
        want = (size / 10 * 13) / (average ? average : 1);
    } else {
        want = 2LL * capacity;
    }
    // The estimate never shrinks the table.
    if (want <= capacity + 1)
        want = 2LL * capacity + 2;
    // Keeps capacity within an int. Once the table has this size, the next test reports an error
    // instead of growing it.
    if (want > 0x7ffffff0)
        want = 0x7ffffff0;
    if (want <= capacity) {
        e->Sys("new", "out of memory");
        return;
    }
    void *grown = std::realloc(lines, sizeof(Line) * static_cast<size_t>(want));
    if (!grown) {
        e->Sys("new", "out of memory");
        return;
    }
    lines = static_cast<Line *>(grown);
    capacity = static_cast<int>(want);
    ++growths;
}

int Sequence::Dump(FILE *out, int, int last, LineType lineType)
{
    long long stop = Start(last < lineCount ? last : lineCount);
    if (stop > textSize)
        stop = textSize;
    // Writing starts at the stored offset, not at the ignored argument, so SeekLine or an earlier
    // Dump must have set it. Having nothing to write counts as ending in a line feed.
    if (offset >= stop)
        return 1;
    const unsigned char *src = Data() + offset;
    const unsigned char *end = Data() + stop;
    char piece[1024];
    char lastByte = 0;
    if (lineType == LINETYPE_LF) {
        std::fwrite(src, 1, static_cast<size_t>(end - src), out);
        lastByte = static_cast<char>(end[-1]);
    } else {
        while (src < end) {
            long long n = Textcpy(piece, sizeof(piece), src, end - src, lineType);
            std::fwrite(piece, 1, static_cast<size_t>(n), out);
            // Taken after conversion, so a final carriage return that became a line feed counts as
            // a line end.
            if (n)
                lastByte = piece[n - 1];
        }
    }
    offset = stop;
    return lastByte == '\n';
}

int Sequence::CopyLines(int &line, int last, char *buf, int length, LineType lineType)
{
    int target = last < lineCount ? last : lineCount;
    long long stop = Start(target);
    if (stop > textSize)
        stop = textSize;
    const unsigned char *src = Data() + offset;
    long long stored = offset < stop ? Textcpy(buf, length, src, stop - offset, lineType) : 0;
    // If buf fills first, offset keeps the place and line is left alone, so the same call can be
    // repeated: 2500 unconverted bytes through a 1024-byte buffer take three calls, of 1024, 1024
    // and 452, and only the third moves line.
    offset = src - Data();
    if (offset == stop)
        line = target;
    return static_cast<int>(stored);
}
