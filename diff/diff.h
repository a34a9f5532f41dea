// Diff: the built-in text comparison. Cuts two texts into Sequences, runs DiffAnalyze and writes
// the result to a stdio stream as normal, context, unified, RCS, HTML or summary output.
// Leans on Sequence, DiffAnalyze, DiffFlags and Error.
#pragma once

#include <cstdio>

class DiffAnalyze;
class Error;
class Sequence;
class StrPtr;
struct DiffFlags;
struct Snake;

class Diff
{
public:
    Diff();
    ~Diff();
    Diff(const Diff &) = delete;
    Diff &operator=(const Diff &) = delete;

    // The two texts as they stand in memory. The caller keeps the flags alive until output is
    // done.
    void SetInput(const StrPtr &a, const StrPtr &b, const DiffFlags &flags, Error *e);

    void SetOutput(const char *path, Error *e);
    // A caller-owned stream, never closed here.
    void SetOutput(FILE *out);
    void CloseOutput(Error *e);

    // The line-end conversion applied to copied text (a LineType value) and the text written
    // after every header line.
    void SetLineType(int t) { lineType = t; }
    void SetNewline(const char *nl) { newLines = nl; }
    // The smaller search limit whatever the sizes; before SetInput.
    void SetFast() { fastMaxD = 1; }

    void DiffWithFlags(const DiffFlags &flags);
    void DiffNorm();
    void DiffContext(int context = 0);
    void DiffUnified(int context = 0);
    void DiffRcs();
    void DiffHTML();
    void DiffSummary();

    int IsIdentical();
    int GetChunkCnt() const { return chunkCnt; }

private:
    void Walker(const char *prefix, Sequence *s, int first, int last);
    // The snake that ends the hunk beginning at p.
    static const Snake *HunkEnd(const Snake *p, int context);
    void Range(int first, int last);

    Sequence *spa = nullptr;
    Sequence *spb = nullptr;
    FILE *out = nullptr;
    DiffAnalyze *diff = nullptr;
    const DiffFlags *flags = nullptr;
    int closeOut = 0;
    int lineType = 0;
    const char *newLines = "\n";
    int fastMaxD = 0;
    int chunkCnt = 0;
};
