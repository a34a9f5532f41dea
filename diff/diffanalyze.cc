// DiffAnalyze: the middle-snake search over boxes of the two sequences, the bracketing empty
// runs at both ends and the bias that moves changes as late as possible. Leans on VSequence and
// the diff.* tunables. Boxes wait on an explicit stack, so long runs of small changes cannot
// exhaust the call stack.
#include "diff/diffanalyze.h"

#include "diff/vsequence.h"
#include "support/zvtunable.h"

#include <vector>

// Finds the tokens two sequences share, in order, and owns them as a linked list of runs. The
// constructor does all the work: it sets the search depth, lets LCS split the inputs around the
// snakes FindSnake returns, then closes the list at both ends and slides changes later. FindSnake
// goes by hashes, and LCS confirms each run with Equal before Append. The fwd and bwd arrays are
// scratch space shared by the searches, valid only while LCS runs.
DiffAnalyze::DiffAnalyze(VSequence *a, VSequence *b, int fast) : A(a), B(b)
{
    int n = A->Lines();
    int m = B->Lines();
    long long half = (static_cast<long long>(n) + m) / 2;
    long long limit = (half >= zvtunable.Value(ZVT_DIFF_STHRESH) || fast)
                          ? zvtunable.Value(ZVT_DIFF_SLIMIT1)
                          : zvtunable.Value(ZVT_DIFF_SLIMIT2);
    // The depth is the limit divided by the mean length, at most that length and at least 42. A
    // limit of 100000 gives 100 for a mean of 1000, but 42 for a mean of 10000.
    long long cap = limit / (half > 0 ? half : 1);
    if (half < cap)
        cap = half;
    if (cap < 43)
        cap = 42;
    maxD = static_cast<int>(cap);

    std::vector<int> forward(2 * static_cast<size_t>(maxD) + 1);
    std::vector<int> backward(2 * static_cast<size_t>(maxD) + 1);
    fwd = forward.data() + maxD;
    bwd = backward.data() + maxD;

    if (n > 0 && m > 0)
        LCS(0, 0, n, m);

    // The diagonals are done with; their memory goes before the result is tidied.
    fwd = bwd = nullptr;
    std::vector<int>().swap(forward);
    std::vector<int>().swap(backward);

    BracketSnake();
    ApplyForwardBias();
}

DiffAnalyze::~DiffAnalyze()
{
    while (head) {
        Snake *s = head;
        head = s->next;
        delete s;
    }
}

void DiffAnalyze::Append(int x, int y, int len)
{
    Snake *s = new Snake;
    s->x = x;
    s->u = x + len;
    s->y = y;
    s->v = y + len;
    if (tail)
        tail->next = s;
    else
        head = s;
    tail = s;
}

void DiffAnalyze::LCS(int x0, int y0, int x1, int y1)
{
    // A box to search, or (when run is set) a snake to confirm and append.
    struct Work
    {
        int x0, y0, x1, y1;
        bool run;
    };
    std::vector<Work> stack;
    stack.push_back({x0, y0, x1, y1, false});

    while (!stack.empty()) {
        Work w = stack.back();
        stack.pop_back();

        if (w.run) {
            // Hash matches that are not true matches break the run.
            int x = w.x0, y = w.y0, start = -1;
            for (; x < w.x1; ++x, ++y) {
                if (A->Equal(x, B, y)) {
                    if (start < 0)
                        start = x;
                } else if (start >= 0) {
                    // For a run from 10,20 to 15,25 with a false match at 12,22, this appends
                    // 10,20 with length 2, and the test after the loop appends 13,23 with length
                    // 2.
                    Append(start, y - (x - start), x - start);
                    start = -1;
                }
            }
            if (start >= 0)
                Append(start, y - (x - start), x - start);
            continue;
        }

        Snake s;
        FindSnake(s, w.x0, w.y0, w.x1, w.y1);
        // Pushed in reverse: the box before the snake, the snake, the box after it.
        if (s.u < w.x1 && s.v < w.y1)
            stack.push_back({s.u, s.v, w.x1, w.y1, false});
        if (s.u > s.x)
            stack.push_back({s.x, s.y, s.u, s.v, true});
        // A box with an empty side holds no match and is not searched; the gap between runs
        // already stands for its insertions or deletions.
        if (s.x > w.x0 && s.y > w.y0)
            stack.push_back({w.x0, w.y0, s.x, s.y, false});
    }
}

void DiffAnalyze::FindSnake(Snake &s, int x0, int y0, int x1, int y1)
{
    int x = x0, y = y0;
    while (x < x1 && y < y1 && A->ProbablyEqual(x, B, y))
        ++x, ++y;
    if (x > x0) {
        s.x = x0, s.y = y0, s.u = x, s.v = y;
        return;
    }

    x = x1, y = y1;
    while (x > x0 && y > y0 && A->ProbablyEqual(x - 1, B, y - 1))
        --x, --y;
    if (x < x1) {
        s.x = x, s.y = y, s.u = x1, s.v = y1;
        return;
    }

    int n = x1 - x0;
    int m = y1 - y0;
    int delta = n - m;
    bool odd = (delta & 1) != 0;
    // These are the values of round zero. The scans above found no match at either corner, so the
    // rounds can start at 1.
    fwd[0] = x0;
    bwd[0] = x1;

    for (int d = 1; d <= maxD; ++d) {
        int lo = d <= m ? -d : d - 2 * m;
        int hi = d <= n ? d : 2 * n - d;

        int blo = d - 1 <= n ? 1 - d : d - 1 - 2 * n;
        int bhi = d - 1 <= m ? d - 1 : 2 * m - (d - 1);
        // On diagonal k, x - x0 exceeds y - y0 by k. Stepping by two leaves the neighbours at
        // their values from the round before, so one array is enough. The path reaching the larger
        // x wins, and a tie deletes from A.
        for (int k = lo; k <= hi; k += 2) {
            if (k == lo)
                x = fwd[k + 1];
            else if (k == hi)
                x = fwd[k - 1] + 1;
            else
                x = fwd[k - 1] < fwd[k + 1] ? fwd[k + 1] : fwd[k - 1] + 1;
            y = x - (x0 + k) + y0;
            int sx = x, sy = y;
            while (x < x1 && y < y1 && A->ProbablyEqual(x, B, y))
                ++x, ++y;
            int kb = k - delta;
            // The two searches can meet here only when delta is odd, and in the backward loop when
            // it is even. bwd still holds round d - 1, hence the range blo to bhi.
            if (odd && kb >= blo && kb <= bhi && bwd[kb] <= x) {
                s.x = sx, s.y = sy, s.u = x, s.v = y;
                return;
            }
            fwd[k] = x;
        }

        for (int k = -hi; k <= -lo; k += 2) {
            if (k == -lo)
                x = bwd[k - 1];
            else if (k == -hi)
                x = bwd[k + 1] - 1;
            else
                x = bwd[k - 1] < bwd[k + 1] ? bwd[k - 1] : bwd[k + 1] - 1;
            y = x - (x1 + k) + y1;
            int ex = x, ey = y;
            while (x > x0 && y > y0 && A->ProbablyEqual(x - 1, B, y - 1))
                --x, --y;
            int kf = k + delta;
            if (!odd && kf >= lo && kf <= hi && fwd[kf] >= x) {
                s.x = x, s.y = y, s.u = ex, s.v = ey;
                return;
            }
            bwd[k] = x;
        }
    }

    // Too costly: cut the box at its middle.
    int mx = x0 + n / 2, my = y0 + m / 2;
    // The run around the cut may be empty but still splits the box: sides of 1000 and 600 part at
    // 500,300. The result stays correct, though perhaps not the shortest.
    s.x = mx, s.y = my;
    while (s.x > x0 && s.y > y0 && A->ProbablyEqual(s.x - 1, B, s.y - 1))
        --s.x, --s.y;
    s.u = mx, s.v = my;
    while (s.u < x1 && s.v < y1 && A->ProbablyEqual(s.u, B, s.v))
        ++s.u, ++s.v;
}

void DiffAnalyze::BracketSnake()
{
    int n = A->Lines();
    int m = B->Lines();
    if (!head || head->x != 0 || head->y != 0) {
        // This relies on a new Snake having zero coordinates. With n = 0 and m = 3 the list
        // becomes 0,0 and 0,3, which frames one insertion of three tokens.
        Snake *s = new Snake;
        s->next = head;
        head = s;
        if (!tail)
            tail = s;
    }
    if (tail->u != n || tail->v != m) {
        Snake *s = new Snake;
        s->x = s->u = n;
        s->y = s->v = m;
        tail->next = s;
        tail = s;
    }
}

void DiffAnalyze::ApplyForwardBias()
{
    int n = A->Lines();
    int m = B->Lines();
    for (Snake *p = head; p && p->next; p = p->next) {
        Snake *q = p->next;
        while (p->u < n && p->v < m && A->Equal(p->u, B, p->v)) {
            ++p->u;
            ++p->v;
            // When p grows past the start of q, q gives up its first pair and the change moves one
            // later at the same size: p ending at 1,1 and q starting at 1,3 become 2,2 and 2,4.
            if (p->u > q->x || p->v > q->y) {
                ++q->x;
                ++q->y;
                // Removing a used-up run joins the changes on either side of it. The last run
                // stays, because it marks the end of both inputs.
                if (q->x == q->u && q->next) {
                    p->next = q->next;
                    if (tail == q)
                        tail = p;
                    delete q;
                    q = p->next;
                }
            }
        }
    }
}
