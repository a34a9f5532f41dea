// MapHalf::Join: every alignment of two patterns, each a common shape of both expressed as a
// joined text and the two patterns' slots over it, handed to a Joiner. Leans on MapHalf's
// element arrays, the map.maxwild tunable and ZVDebug.
#include <vector>

#include "map/joiner.h"
#include "map/maphalf.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

enum JoinAction
{
    MATCH,
    LHS_WILD,
    LHS_NEXT,
    RHS_WILD,
    RHS_NEXT,
    BOTH_STAR,
    LHS_STAR,
    RHS_STAR,
    MISS,
    OK
};

const char *const actionNames[] = {"MATCH",     "LHS-WILD", "LHS-NEXT", "RHS-WILD", "RHS-NEXT",
                                   "BOTH-STAR", "LHS-STAR", "RHS-STAR", "MISS",     "OK"};

// [state][first's class][second's class]; classes in MapCharClass order (end, literal, slash,
// positional, star, dots). State 1: the first's wildcard takes in; state 2: the second's.
constexpr JoinAction joinGrid[3][6][6] = {
    {
        {OK, MISS, MISS, RHS_WILD, RHS_WILD, RHS_WILD},
        {MISS, MATCH, MISS, RHS_WILD, RHS_WILD, RHS_WILD},
        {MISS, MISS, MATCH, RHS_WILD, RHS_WILD, RHS_WILD},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
    },
    {
        {OK, MISS, MISS, MISS, MISS, MISS},
        {MISS, MATCH, MISS, RHS_NEXT, RHS_NEXT, RHS_NEXT},
        {MISS, MISS, MATCH, MISS, MISS, RHS_NEXT},
        {MISS, LHS_NEXT, MISS, LHS_STAR, LHS_STAR, LHS_STAR},
        {MISS, LHS_NEXT, MISS, LHS_STAR, LHS_STAR, LHS_STAR},
        {MISS, LHS_NEXT, LHS_NEXT, LHS_STAR, LHS_STAR, LHS_STAR},
    },
    {
        {OK, MISS, MISS, MISS, MISS, MISS},
        {MISS, MATCH, MISS, RHS_NEXT, RHS_NEXT, RHS_NEXT},
        {MISS, MISS, MATCH, MISS, MISS, RHS_NEXT},
        {MISS, LHS_NEXT, MISS, RHS_STAR, RHS_STAR, RHS_STAR},
        {MISS, LHS_NEXT, MISS, RHS_STAR, RHS_STAR, RHS_STAR},
        {MISS, LHS_NEXT, LHS_NEXT, RHS_STAR, RHS_STAR, RHS_STAR},
    },
};

// The most alternatives an alignment may keep; one that needs more is refused as too wild.
constexpr int MaxAlternatives = 32;

// Steps of one alignment search before it starts remembering fruitless configurations.
long joinMemoAfter = 2000;

struct Alternative
{
    int e1, e2, state, counter;
    int cut;          // the joined text's length to go back to
    MapParam *slot;   // the wildcard that resumes taking in
    MapParam *paired; // the wildcard met with it, whose end a later try may have moved
    int pairedEnd;
};

} // namespace

long MapHalf::SetJoinMemoAfter(long steps)
{
    long old = joinMemoAfter;
    joinMemoAfter = steps;
    return old;
}

void MapHalf::Join(MapHalf *second, Joiner &joiner)
{
    StrBuf &data = joiner.data;
    data.Clear();
    const bool debug = zvdebug.Level(DT_MAP) >= 4;
    if (debug)
        zvdebug.printf("--- '%s','%s' ----\n", Text(), second->Text());

    int n = fixedLen < second->fixedLen ? fixedLen : second->fixedLen;
    for (int i = 0; i < n; ++i)
        if (!EqualBytes(bytes[i], second->bytes[i]))
            return;
    // Heads that agree may overlap; more wildcards than the search has room for cannot be
    // aligned, and saying nothing would read as no overlap.
    if (overWild || second->overWild) {
        joiner.badJoin = 1;
        return;
    }

    const int maxWild = zvtunable.Value(ZVT_MAP_MAXWILD);
    const unsigned char *b2 = second->bytes.get();
    const unsigned char *c2s = second->classes.get();
    MapParams &p1 = joiner.params;
    MapParams &p2 = joiner.params2;
    Alternative alts[MaxAlternatives];
    int depth = 0;
    int e1 = n, e2 = n, state = 0, counter = 0;

    auto len = [&data] { return data.Length(); };
    auto remember = [&](int a, int b, MapParam *slot, int st, MapParam *paired) {
        if (depth == MaxAlternatives)
            return false;
        alts[depth++] =
            Alternative{a, b, st, counter, len(), slot, paired, paired ? paired->end : 0};
        return true;
    };
    auto appendWild = [&](int cc1, int cc2) {
        if (cc1 == MapCharDots && cc2 == MapCharDots) {
            data.Append("...");
        } else {
            // The tenth new wildcard is %%0: two digits would read back as %%1 and a '0'.
            char w[4] = {'%', '%', static_cast<char>('0' + (counter + 1) % 10), 0};
            data.Append(w);
            ++counter;
        }
    };

    // Where the search goes from a position pair and state never depends on the joined text,
    // so a configuration that once led to no alignment is not searched again. Without this,
    // patterns of many stars can take exponential time; short searches do without the table.
    std::vector<unsigned char> dead;
    struct Open
    {
        int key;
        int depth; // alternatives below this one's own
        long found;
    };
    std::vector<Open> open;
    long found = 0, steps = 0;
    const int width = second->nElems + 1;

    for (;;) {
        int c1 = classes[e1], c2 = c2s[e2];
        JoinAction action = joinGrid[state][c1][c2];
        if (action == MATCH && !EqualBytes(bytes[e1], b2[e2]))
            action = MISS;
        if (++steps == joinMemoAfter)
            dead.assign(static_cast<size_t>(nElems + 1) * width * 3, 0);
        if (!dead.empty()) {
            int key = (e1 * width + e2) * 3 + state;
            if (dead[key])
                action = MISS;
            else
                open.push_back(Open{key, depth, found});
        }
        if (debug)
            zvdebug.printf("%s @%d, %s @%d) %d-> %s\n", Text(), e1, second->Text(), e2, depth,
                           actionNames[action]);
        bool ok = true;
        switch (action) {
        case MATCH:
            ++e1;
            ++e2;
            state = 0;
            break;
        case LHS_WILD: {
            MapParam &s = p1.vector[params[e1]];
            s.start = s.end = len();
            ok = remember(e1, e2, &s, 1, nullptr);
            ++e1;
            state = 0;
            break;
        }
        case RHS_WILD: {
            MapParam &s = p2.vector[second->params[e2]];
            s.start = s.end = len();
            ok = remember(e1, e2, &s, 2, nullptr);
            ++e2;
            state = 0;
            break;
        }
        case LHS_NEXT: {
            MapParam &s = p1.vector[params[e1]];
            data.Extend(static_cast<char>(b2[e2]));
            data.NulTerminate();
            s.end = len();
            ++e2;
            if (joinGrid[1][c1][c2s[e2]] == LHS_STAR) {
                state = 1;
            } else {
                ok = remember(e1, e2, &s, 1, nullptr);
                ++e1;
                state = 0;
            }
            break;
        }
        case RHS_NEXT: {
            MapParam &s = p2.vector[second->params[e2]];
            data.Extend(static_cast<char>(bytes[e1]));
            data.NulTerminate();
            s.end = len();
            ++e1;
            if (joinGrid[2][classes[e1]][c2] == RHS_STAR) {
                state = 2;
            } else {
                ok = remember(e1, e2, &s, 2, nullptr);
                ++e2;
                state = 0;
            }
            break;
        }
        case BOTH_STAR:
        case LHS_STAR:
        case RHS_STAR: {
            MapParam &s1 = p1.vector[params[e1]];
            MapParam &s2 = p2.vector[second->params[e2]];
            if (action != LHS_STAR)
                s1.start = len();
            if (action != RHS_STAR)
                s2.start = len();
            appendWild(c1, c2);
            s1.end = s2.end = len();
            if (action == RHS_STAR)
                ok = remember(e1 + 1, e2, &s2, 2, &s1) && remember(e1, e2 + 1, &s1, 1, &s2);
            else
                ok = remember(e1, e2 + 1, &s1, 1, &s2) && remember(e1 + 1, e2, &s2, 2, &s1);
            ++e1;
            ++e2;
            state = 0;
            break;
        }
        case OK:
            if (counter > maxWild) {
                joiner.badJoin = 1;
                return;
            }
            joiner.Insert();
            // A joiner that has had enough ends the search.
            if (joiner.badJoin)
                return;
            ++found;
            [[fallthrough]];
        case MISS: {
            // Configurations whose alternatives are all used up are finished.
            while (!open.empty() && open.back().depth >= depth) {
                if (open.back().found == found)
                    dead[open.back().key] = 1;
                open.pop_back();
            }
            if (!depth)
                return;
            const Alternative &a = alts[--depth];
            e1 = a.e1;
            e2 = a.e2;
            state = a.state;
            counter = a.counter;
            data.SetLength(a.cut);
            data.NulTerminate();
            a.slot->end = a.cut;
            if (a.paired)
                a.paired->end = a.pairedEnd;
            break;
        }
        }
        if (!ok) {
            joiner.badJoin = 1;
            return;
        }
    }
}
