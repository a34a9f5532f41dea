// Diff: the six output styles over DiffAnalyze's runs. Consecutive runs p and q frame one change:
// A tokens p->u .. q->x deleted, B tokens p->v .. q->y inserted. Leans on Sequence and stdio.
#include "diff/diff.h"

#include "diff/diffanalyze.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

// Prints the differences between two token sequences from the runs they have in common. SetInput
// cuts both inputs and computes the runs at once, so the search limit must be chosen before it,
// and an output must be set before a style is written. If an input fails, diff stays null and the
// six style methods write nothing. The styles step along the run list, and those that show text
// copy it through Walker. The destructor frees what SetInput built and closes only a stream that
// was opened by path.
const char noNewline[] = "\n\\ No newline at end of file\n";

// Runs can touch with nothing between them, as when the last run is the empty one at the end of
// both inputs, so the hunk styles test for a change first.
inline bool HasChange(const Snake *p, const Snake *q)
{
    return p->u < q->x || p->v < q->y;
}

} // namespace

Diff::Diff() = default;

Diff::~Diff()
{
    delete diff;
    delete spa;
    delete spb;
    if (closeOut && out)
        std::fclose(out);
}

void Diff::SetInput(FileSys *a, FileSys *b, const DiffFlags &f, Error *e)
{
    flags = &f;
    spa = new Sequence(a, f, e);
    if (e->Test())
        return;
    spb = new Sequence(b, f, e);
    if (e->Test())
        return;
    diff = new DiffAnalyze(spa, spb, fastMaxD);
}

void Diff::SetInput(const StrPtr &a, const StrPtr &b, const DiffFlags &f, Error *e)
{
    flags = &f;
    spa = new Sequence(a, f, e);
    if (e->Test())
        return;
    spb = new Sequence(b, f, e);
    if (e->Test())
        return;
    diff = new DiffAnalyze(spa, spb, fastMaxD);
}

void Diff::SetOutput(const char *path, Error *e)
{
    out = std::fopen(path, "wb");
    if (!out) {
        e->Sys("write", path);
        return;
    }
    closeOut = 1;
}

void Diff::SetOutput(FILE *o)
{
    out = o;
    // Both line-end settings are reset here, so SetLineType and SetNewline must come after this
    // overload to have an effect.
    lineType = LINETYPE_LF;
    newLines = "\n";
}

void Diff::CloseOutput(Error *e)
{
    if (!closeOut)
        return;
    // Flushing first brings out write failures still waiting in the buffer, and ferror finds
    // earlier ones. An error already in e is kept.
    if ((std::fflush(out) != 0 || std::ferror(out)) && !e->Test())
        e->Sys("write", "diff");
    std::fclose(out);
    out = nullptr;
    closeOut = 0;
}

int Diff::IsIdentical()
{
    // The list starts at 0,0 and stops at the end of both inputs, so a lone run covers everything.
    return diff && diff->GetSnake() && !diff->GetSnake()->next;
}

void Diff::DiffWithFlags(const DiffFlags &f)
{
    switch (f.type) {
    case 0:
        DiffNorm();
        break;
    case 1:
        DiffContext(f.context);
        break;
    case 2:
        DiffUnified(f.context);
        break;
    case 3:
        DiffRcs();
        break;
    case 4:
        DiffHTML();
        break;
    case 5:
        DiffSummary();
        break;
    default:
        break;
    }
}

// Writes the tokens from first up to but not including last. SeekLine sets the offset and each
// Dump goes on where the one before stopped. An empty range writes nothing, so callers pass both
// sides of a change untested.
void Diff::Walker(const char *prefix, Sequence *s, int first, int last)
{
    s->SeekLine(first);
    int endsInNewline = 1;
    for (int i = first; i < last; ++i) {
        std::fputs(prefix, out);
        endsInNewline = s->Dump(out, i, i + 1, lineType);
    }
    // A line without its line feed would run into the next line of a line-based style and no
    // reader could tell where it ended, so every line-based style marks it.
    if (first < last && !endsInNewline && flags && flags->type <= 2)
        std::fputs(noNewline, out);
}

// Takes a 1-based first and an inclusive last: tokens 2 up to 5 in run coordinates arrive as 3 and
// 5 and print "3,5", while a single token prints "3".
void Diff::Range(int first, int last)
{
    std::fprintf(out, "%d", first);
    if (last > first)
        std::fprintf(out, ",%d", last);
}

void Diff::DiffNorm()
{
    if (!diff)
        return;
    for (const Snake *p = diff->GetSnake(); p && p->next; p = p->next) {
        const Snake *q = p->next;
        bool dels = p->u < q->x;
        bool adds = p->v < q->y;
        if (!dels && !adds)
            continue;
        if (dels && adds) {
            Range(p->u + 1, q->x);
            std::fprintf(out, "%c", 'c');
            Range(p->v + 1, q->y);
        } else if (dels) {
            Range(p->u + 1, q->x);
            std::fprintf(out, "%c%d", 'd', p->v);
        } else {
            std::fprintf(out, "%d%c", p->u, 'a');
            Range(p->v + 1, q->y);
        }
        std::fputs(newLines, out);
        Walker("< ", spa, p->u, q->x);
        if (dels && adds)
            std::fprintf(out, "---%s", newLines);
        Walker("> ", spb, p->v, q->y);
    }
}

const Snake *Diff::HunkEnd(const Snake *p, int context)
{
    // Two changes share a hunk when the run between them is no longer than the context after one
    // plus the context before the next. With context 3, a run of 6 lines joins them and a run of 7
    // starts a new hunk, so the windows do not overlap.
    const Snake *q = p->next;
    while (q->next && q->u - q->x <= 2 * context && HasChange(q, q->next))
        q = q->next;
    return q;
}

void Diff::DiffContext(int context)
{
    if (!diff)
        return;
    int c = context < 0 ? 3 : context;
    int n = spa->Lines();
    int m = spb->Lines();
    for (const Snake *p = diff->GetSnake(); p && p->next;) {
        if (!HasChange(p, p->next)) {
            p = p->next;
            continue;
        }
        const Snake *q = HunkEnd(p, c);
        // The windows are 0-based with an exclusive end, clipped to the input: with p->u at 10 and
        // 3 lines of context the window starts at 7, which prints as 8.
        int a0 = p->u - c > 0 ? p->u - c : 0;
        int a1 = q->x + c < n ? q->x + c : n;
        int b0 = p->v - c > 0 ? p->v - c : 0;
        int b1 = q->y + c < m ? q->y + c : m;

        std::fprintf(out, "***************%s", newLines);
        std::fprintf(out, "*** %d,%d ****%s", a0 + 1, a1, newLines);
        int cur = a0;
        bool any = false;
        for (const Snake *s = p; s != q; s = s->next) {
            const Snake *t = s->next;
            // A change without deletions is passed over and cur stays put, so the unchanged lines
            // around it come out in one stretch later. If this side has no change at all, any
            // stays false and only its header is written.
            if (s->u == t->x)
                continue;
            Walker("  ", spa, cur, s->u);
            Walker(s->v < t->y ? "! " : "- ", spa, s->u, t->x);
            cur = t->x;
            any = true;
        }
        if (any)
            Walker("  ", spa, cur, a1);

        std::fprintf(out, "--- %d,%d ----%s", b0 + 1, b1, newLines);
        cur = b0;
        any = false;
        for (const Snake *s = p; s != q; s = s->next) {
            const Snake *t = s->next;
            if (s->v == t->y)
                continue;
            Walker("  ", spb, cur, s->v);
            Walker(s->u < t->x ? "! " : "+ ", spb, s->v, t->y);
            cur = t->y;
            any = true;
        }
        if (any)
            Walker("  ", spb, cur, b1);
        p = q;
    }
}

void Diff::DiffUnified(int context)
{
    if (!diff)
        return;
    int c = context < 0 ? 3 : context;
    int n = spa->Lines();
    int m = spb->Lines();
    for (const Snake *p = diff->GetSnake(); p && p->next;) {
        if (!HasChange(p, p->next)) {
            p = p->next;
            continue;
        }
        const Snake *q = HunkEnd(p, c);
        // With an empty A and five lines in B, a0 and a1 are both 0 and the header reads "@@ -0,0
        // +1,5 @@".
        int a0 = p->u - c > 0 ? p->u - c : 0;
        int a1 = q->x + c < n ? q->x + c : n;
        int b0 = p->v - c > 0 ? p->v - c : 0;
        int b1 = q->y + c < m ? q->y + c : m;

        // An empty window names the line before it, as patch reads it.
        std::fprintf(out, "@@ -%d,%d +%d,%d @@%s", a1 > a0 ? a0 + 1 : a0, a1 - a0,
                     b1 > b0 ? b0 + 1 : b0, b1 - b0, newLines);
        int cur = a0;
        for (const Snake *s = p; s != q; s = s->next) {
            const Snake *t = s->next;
            Walker(" ", spa, cur, s->u);
            Walker("-", spa, s->u, t->x);
            Walker("+", spb, s->v, t->y);
            cur = t->x;
        }
        Walker(" ", spa, cur, a1);
        p = q;
    }
}

void Diff::DiffRcs()
{
    if (!diff)
        return;
    for (const Snake *p = diff->GetSnake(); p && p->next; p = p->next) {
        const Snake *q = p->next;
        if (p->u < q->x) {
            std::fprintf(out, "d%d %d%s", p->u + 1, q->x - p->u, newLines);
            ++chunkCnt;
        }
        if (p->v < q->y) {
            std::fprintf(out, "a%d %d%s", q->x, q->y - p->v, newLines);
            Walker("", spb, p->v, q->y);
            ++chunkCnt;
        }
    }
}

void Diff::DiffHTML()
{
    if (!diff)
        return;
    for (const Snake *p = diff->GetSnake(); p; p = p->next) {
        Walker("", spa, p->x, p->u);
        const Snake *q = p->next;
        if (!q)
            break;
        std::fputs("<font color=red>", out);
        Walker("", spa, p->u, q->x);
        std::fputs("</font><font color=blue>", out);
        Walker("", spb, p->v, q->y);
        std::fputs("</font>", out);
    }
}

void Diff::DiffSummary()
{
    if (!diff)
        return;
    int addChunks = 0, addLines = 0, delChunks = 0, delLines = 0;
    int chgChunks = 0, chgDel = 0, chgAdd = 0;
    for (const Snake *p = diff->GetSnake(); p && p->next; p = p->next) {
        const Snake *q = p->next;
        int dels = q->x - p->u;
        int adds = q->y - p->v;
        // A change with both sides counts only as changed: two lines replaced by three add 2 / 3
        // there and nothing to the added or deleted totals.
        if (dels && adds) {
            ++chgChunks;
            chgDel += dels;
            chgAdd += adds;
        } else if (dels) {
            ++delChunks;
            delLines += dels;
        } else if (adds) {
            ++addChunks;
            addLines += adds;
        }
    }
    std::fprintf(
        out,
        "add %d chunks %d lines\ndeleted %d chunks %d lines\nchanged %d chunks %d / %d lines\n",
        addChunks, addLines, delChunks, delLines, chgChunks, chgDel, chgAdd);
}

void Diff::DiffUnifiedDeleteFile(FileSys *f, Error *e)
{
    Error re;
    StrBuf line;
    int count = 0;
    // The header needs the line count ahead of the first line, so the file is read twice, once to
    // count and once to copy.
    f->Open(FOM_READ, &re);
    while (!re.Test() && f->ReadLine(&line, &re) != 0)
        ++count;
    if (re.Test()) {
        f->Close(&re);
        return;
    }
    f->Close(&re);
    f->Open(FOM_READ, e);
    if (e->Test())
        return;
    std::fprintf(out, "@@ -1,%d +1,0 @@\n", count);
    while (f->ReadLine(&line, e) != 0 && !e->Test())
        std::fprintf(out, "-%s\n", line.Text());
    f->Close(e);
}
