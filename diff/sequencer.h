// Sequencer: the token readers that cut a Sequence's text into lines, words or character-class
// runs and compare two tokens exactly. Leans on Sequence.
#pragma once

class Error;
class Sequence;

class Sequencer
{
public:
    explicit Sequencer(Sequence *s) : seq(s) {}
    virtual ~Sequencer() = default;

    virtual int Equal(int i, Sequence *other, int j);
    // Cuts the whole text, one StoreLine a token.
    virtual void Load(Error *e) = 0;

    // The reader for a DiffFlags sequence value (0 to 5; others give lines).
    static Sequencer *Create(int sequence, Sequence *s);

protected:
    Sequence *seq;
};

// A line with its line feed.
class LineReader : public Sequencer
{
public:
    using Sequencer::Sequencer;
    void Load(Error *e) override;
};

// Bytes up to and including one white-space byte.
class WordReader : public LineReader
{
public:
    using LineReader::LineReader;
    void Load(Error *e) override;
};

// A line ending in LF, CR or CR LF; the kind of line end does not matter.
class DifflReader : public Sequencer
{
public:
    using Sequencer::Sequencer;
    int Equal(int i, Sequence *other, int j) override;
    void Load(Error *e) override;

    // One trailing line-end byte more on one side is tolerated.
    int tolerance = 1;

protected:
    // The line's hash; the line runs from p to its end (line end included) at e.
    virtual unsigned HashLine(const unsigned char *p, const unsigned char *end);
};

// As DifflReader, and the amount of blanks does not matter.
class DiffbReader : public DifflReader
{
public:
    using DifflReader::DifflReader;
    int Equal(int i, Sequence *other, int j) override;

protected:
    unsigned HashLine(const unsigned char *p, const unsigned char *end) override;
};

// As DifflReader, and blanks do not matter at all.
class DiffwReader : public DiffbReader
{
public:
    using DiffbReader::DiffbReader;
    int Equal(int i, Sequence *other, int j) override;

protected:
    unsigned HashLine(const unsigned char *p, const unsigned char *end) override;
};

// A maximal run of one character class; a line feed (with the carriage returns before it) alone.
class WClassReader : public LineReader
{
public:
    using LineReader::LineReader;
    void Load(Error *e) override;
};
