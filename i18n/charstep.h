// CharStep: a cursor that moves one character at a time through text in a multibyte charset,
// bounded by an end pointer or by the NUL of the text, never past either.
#pragma once

class CharStep
{
public:
    // A null end means the text is NUL-terminated.
    CharStep(char *start, char *end = nullptr) : ptr(start), end(end) {}
    virtual ~CharStep() = default;

    // Caller owns the stepper. Charsets without a stepper of their own step by bytes.
    static CharStep *Create(char *start, int charSet, char *end = nullptr);

    virtual char *Next() { return Step(0); }
    char *Next(int count);
    int CountChars(char *stop);

    char *Ptr() const { return ptr; }
    // Bounds a stepper that was made unbounded.
    void SetEnd(char *e) { end = e; }
    // How many bytes the last character reached past the end.
    int Overrun() const { return overrun; }

protected:
    // Moves over one character of 1 + n bytes.
    char *Step(int n);
    // The lead byte, or -1 at the end of a bounded text (which steps as one byte).
    int Lead() const { return end && ptr >= end ? -1 : static_cast<unsigned char>(*ptr); }

    char *ptr;
    char *end;
    int overrun = 0;
};

class CharStepUTF8 : public CharStep
{
public:
    using CharStep::CharStep;
    char *Next() override;
};

class CharStepShiftJis : public CharStep
{
public:
    using CharStep::CharStep;
    char *Next() override;
};

class CharStepEUCJP : public CharStep
{
public:
    using CharStep::CharStep;
    char *Next() override;
};

class CharStepCP949 : public CharStep
{
public:
    using CharStep::CharStep;
    char *Next() override;
};

// CP936 and CP950; made by their converters.
class CharStepCN : public CharStep
{
public:
    using CharStep::CharStep;
    char *Next() override;
};
