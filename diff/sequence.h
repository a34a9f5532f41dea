// Sequence: one file's text cut into tokens by a Sequencer, with a hash and the start offset of
// every token. The text is read once through ReadFile and kept, so that comparing and writing
// tokens reads it in place, in a buffer of 64-bit size so that files of any size can be cut.
// Leans on Error, ReadFile and the token readers.
#pragma once

#include "diff/vsequence.h"
#include "sys/filesystype.h"

#include <cstdint>
#include <cstdio>

class Error;
class FileSys;
class Sequencer;
class StrPtr;
struct DiffFlags;

class Sequence : public VSequence
{
public:
    // The file's content (through its own Read, so text types translate), cut by the reader
    // that the flags' sequence value chooses.
    Sequence(FileSys *f, const DiffFlags &flags, Error *e);
    // The same over text already in memory (copied).
    Sequence(const StrPtr &text, const DiffFlags &flags, Error *e);
    // The other's token table without its text; Reuse attaches the text later.
    Sequence(const Sequence &other, const DiffFlags &flags);
    ~Sequence() override;
    Sequence(const Sequence &) = delete;
    Sequence &operator=(const Sequence &) = delete;

    void Reuse(FileSys *f, Error *e);
    void Reuse(const StrPtr &text, Error *e);
    void Release();

    int Lines() override { return lineCount; }
    int Equal(int i, VSequence *other, int j) override;
    int ProbablyEqual(int i, VSequence *other, int j) override
    {
        return Hash(i) == static_cast<Sequence *>(other)->Hash(j);
    }

    // Records the next token: its hash, and the reader's current offset as its end.
    void StoreLine(unsigned hash, Error *e);

    // Moves the read position to the start of token i.
    void SeekLine(int i) { offset = Start(i); }
    // Writes the text from the read position to the start of token min(last, Lines) with the
    // line-end conversion of lineType; true when nothing was written or the last byte written
    // was a line feed.
    int Dump(FILE *out, int first, int last, LineType lineType);
    // Copies text from the read position towards the start of token min(last, Lines) into buf;
    // when the position reaches it, line becomes that token's number. Returns the bytes stored.
    int CopyLines(int &line, int last, char *buf, int length, LineType lineType);

    unsigned Hash(int i) const { return lines[i].hash; }
    long long Start(int i) const { return static_cast<long long>(lines[i].offset); }
    long long End(int i) const { return static_cast<long long>(lines[i + 1].offset); }
    long long Length(int i) const { return End(i) - Start(i); }
    const unsigned char *Data() const
    {
        return text ? text : reinterpret_cast<const unsigned char *>("");
    }
    long long Size() const { return textSize; }

    // The read position, which the readers advance as they cut tokens.
    long long Tell() const { return offset; }
    void SetOffset(long long o) { offset = o; }

    int Growths() const { return growths; }

private:
    struct Line
    {
        uint32_t hash;
        uint64_t offset;
    };

    void GrowLineBuf(Error *e);
    void Load(Error *e);
    void ReadText(FileSys *f, Error *e);
    void SetText(const StrPtr &t);
    // Room for n bytes of text and a NUL; false, with the error naming what was read, when the
    // storage cannot be had.
    bool ReserveText(long long n, const char *what, Error *e);

    Line *lines = nullptr;
    int capacity = 0;
    int lineCount = 0;
    int growths = 0;
    Sequencer *sequencer = nullptr;
    unsigned char *text = nullptr; // malloc'ed, NUL-terminated
    long long textSize = 0;
    long long textCapacity = 0;
    long long offset = 0;
};
