// VSequence: what DiffAnalyze compares, a sequence of tokens with cheap hash comparison and exact
// comparison. Self-contained; Sequence is the implementation.
#pragma once

class VSequence
{
public:
    virtual ~VSequence() = default;

    virtual int Lines() = 0;
    // Token i of this sequence against token j of the other.
    virtual int Equal(int i, VSequence *other, int j) = 0;
    virtual int ProbablyEqual(int i, VSequence *other, int j) = 0;
};
