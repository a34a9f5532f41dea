// Diff: the built-in text comparison. Cuts two files into Sequences, runs DiffAnalyze and writes
// the result to a stdio stream as normal, context, unified, RCS, HTML or summary output.
// Leans on Sequence, DiffAnalyze, DiffFlags, FileSys and Error.
#pragma once

#include "sys/filesystype.h"

#include <cstdio>

class DiffAnalyze;
class Error;
class FileSys;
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

    // The caller keeps the flags alive until output is done.
    void SetInput(FileSys *a, FileSys *b, const DiffFlags &flags, Error *e);
    // The same over two texts in memory.
    void SetInput(const StrPtr &a, const StrPtr &b, const DiffFlags &flags, Error *e);

    void SetOutput(const char *path, Error *e);
    // A caller-owned stream, never closed here.
    void SetOutput(FILE *out);
    void CloseOutput(Error *e);

    // The line-end conversion applied to copied text and the text written after every header
    // line.
    void SetLineType(LineType t) { lineType = t; }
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

    // The whole file as deleted, in unified form.
    void DiffUnifiedDeleteFile(FileSys *f, Error *e);

    int IsIdentical();
    int GetChunkCnt() const { return chunkCnt; }

private:
    void Walker(const char *prefix, Sequence *s, int first, int last);
    void Analyze(Error *e);
    // The snake that ends the hunk beginning at p.
    static const Snake *HunkEnd(const Snake *p, int context);
    void Range(int first, int last);

    Sequence *spa = nullptr;
    Sequence *spb = nullptr;
    FILE *out = nullptr;
    DiffAnalyze *diff = nullptr;
    const DiffFlags *flags = nullptr;
    int closeOut = 0;
    LineType lineType = LINETYPE_LF;
    const char *newLines = "\n";
    int fastMaxD = 0;
    int chunkCnt = 0;
};
