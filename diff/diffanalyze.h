// DiffAnalyze: the longest common subsequence of two token sequences by a bidirectional
// middle-snake search capped by the diff.* tunables, left as an ordered list of Snake runs.
// Leans on VSequence and the tunables.
#pragma once

#include "diff/snake.h"

class VSequence;

class DiffAnalyze
{
public:
    // Computes the whole result; fast selects the smaller search limit.
    DiffAnalyze(VSequence *a, VSequence *b, int fast = 0);
    ~DiffAnalyze();
    DiffAnalyze(const DiffAnalyze &) = delete;
    DiffAnalyze &operator=(const DiffAnalyze &) = delete;

    // The first run; consecutive runs p and q frame one change.
    Snake *GetSnake() const { return head; }
    int MaxD() const { return maxD; }

private:
    void LCS(int x0, int y0, int x1, int y1);
    // A snake in the box, found by hash comparison only; false when the box gave none.
    void FindSnake(Snake &s, int x0, int y0, int x1, int y1);
    void Append(int x, int y, int len);
    void BracketSnake();
    void ApplyForwardBias();

    int maxD;
    VSequence *A;
    VSequence *B;
    Snake *head = nullptr;
    Snake *tail = nullptr;
    int *fwd = nullptr; // indexed -maxD..maxD
    int *bwd = nullptr;
    int *fwdBase = nullptr;
    int *bwdBase = nullptr;
};
