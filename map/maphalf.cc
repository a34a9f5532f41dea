// MapHalf: parsing, validation, matching and expansion of one view-map pattern, and the
// pattern-against-pattern tests the tables are built on. The join of two patterns is in
// mapjoin.cc. Leans on StrBuf, Error with the MsgDb texts, ZVTunable, ZVDebug and FindPrev.
#include "map/maphalf.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "map/findprev.h"
#include "msgs/msgdb.h"
#include "support/error.h"
#include "support/zvdebug.h"
#include "support/zvtunable.h"

namespace {

// Slot layout: positional wildcards use their digit, 0 to 9, stars count up from 10 and dots from
// 20. The third star of a pattern has slot 12, its second dots slot 21.
constexpr int MaxStars = 10;
constexpr int MaxDots = 3;
constexpr int StarBase = 10;
constexpr int DotsBase = 20;

// Setting bit 0x20 moves capitals onto small letters, so one range test serves both: 'G' (0x47)
// becomes 'g' (0x67).
bool IsLetter(unsigned char c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Retries of one match before it starts remembering resume points that failed.
long matchMemoAfter = 4096;

// Below this many bytes a plain loop beats the vector search's set-up.
constexpr int VectorMin = 16;

// The highest index from low to high, both included, that holds c, or -1. An empty range (high
// below low) takes the loop and gives -1.
int PrevOne(const unsigned char *s, int low, int high, unsigned char c)
{
    if (high - low + 1 >= VectorMin)
        return findPrevOne(s, low, high, c);
    for (int i = high; i >= low; --i)
        if (s[i] == c)
            return i;
    return -1;
}

int PrevTwo(const unsigned char *s, int low, int high, unsigned char c1, unsigned char c2)
{
    if (high - low + 1 >= VectorMin)
        return findPrevTwo(s, low, high, c1, c2);
    for (int i = high; i >= low; --i)
        if (s[i] == c1 || s[i] == c2)
            return i;
    return -1;
}

// Whether n elements (classes and bytes) take in the other pattern's elements from start up
// to last. The state is the set of the other's element boundaries that the elements so far
// can end at, one bit each: a literal or slash moves it on where the other has that byte, a
// star or positional wildcard spreads it over runs of what it takes in, a dots wildcard over
// the rest.
int Covers(const unsigned char *cls, const unsigned char *byt, int n, const unsigned char *oc,
           const unsigned char *ob, int start, int last)
{
    // There is a boundary before each element and one after the last, so bits 0 to last are
    // needed: last = 63 fits one word, last = 64 takes two.
    const int words = last / 64 + 1;
    // A mask per literal or slash byte of this pattern ('/' is always a slash), one of the
    // elements a star can take in, and the state.
    unsigned char kindOf[256];
    // 0xff means the byte is not in this pattern. Parsing stops at a zero byte, so at most 255
    // different bytes are numbered, 0 to 254, and the mark stays free.
    std::memset(kindOf, 0xff, sizeof(kindOf));
    int kinds = 0;
    for (int i = 0; i < n; ++i)
        if (cls[i] <= MapCharSlash && kindOf[byt[i]] == 0xff)
            kindOf[byt[i]] = static_cast<unsigned char>(kinds++);
    // One block holds a row of words for each kind, then takes, then reach. Six kinds over 512
    // boundaries need (6 + 2) * 8 = 64 words, which just fits the local array.
    const size_t need = static_cast<size_t>(kinds + 2) * static_cast<size_t>(words);
    uint64_t local[64];
    std::vector<uint64_t> heap;
    uint64_t *same = local;
    if (need > sizeof(local) / sizeof(local[0])) {
        heap.resize(need);
        same = heap.data();
    }
    std::memset(same, 0, need * sizeof(uint64_t));
    uint64_t *takes = same + static_cast<size_t>(kinds) * static_cast<size_t>(words);
    uint64_t *reach = takes + words;
    for (int j = start; j < last; ++j) {
        uint64_t bit = uint64_t{1} << (j % 64);
        if (oc[j] <= MapCharSlash && kindOf[ob[j]] != 0xff)
            same[kindOf[ob[j]] * words + j / 64] |= bit;
        // A star may take in literals and the other's stars and positional wildcards, but not a
        // slash, nor dots, which could themselves stand for a slash.
        if (oc[j] != MapCharSlash && oc[j] != MapCharDots)
            takes[j / 64] |= bit;
    }
    // The bits of the last word that are real boundaries; last = 5 gives 0x3f. A remainder of 63
    // is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t top = last % 64 == 63 ? ~uint64_t{0} : (uint64_t{1} << (last % 64 + 1)) - 1;
    reach[start / 64] = uint64_t{1} << (start % 64);

    for (int i = 0; i < n; ++i) {
        uint64_t any = 0;
        if (cls[i] <= MapCharSlash) {
            const uint64_t *eq = same + kindOf[byt[i]] * words;
            // Bit j survives if element j is the wanted byte, and moves to j + 1, the boundary
            // after it. Bit 63 crosses into the next word through carry.
            uint64_t carry = 0;
            for (int w = 0; w < words; ++w) {
                uint64_t x = reach[w] & eq[w];
                reach[w] = x << 1 | carry;
                carry = x >> 63;
                any |= reach[w];
            }
        } else if (cls[i] == MapCharDots) {
            int w = 0;
            // Needs no bound: the state starts with one bit set, and an element that empties it
            // returns below, so some word is non-zero here.
            while (!reach[w])
                ++w;
            // For bits 2, 4 and 5 set, the lowest alone is 4; less one that is 3, and the
            // complement keeps every bit from 2 up.
            reach[w] = ~((reach[w] & (~reach[w] + 1)) - 1); // the lowest and all above
            while (++w < words)
                reach[w] = ~uint64_t{0};
            reach[words - 1] &= top;
            any = 1;
        } else {
            // Runs of what it takes in, in steps of 1, 2, 4 ... elements, word by word.
            uint64_t carry = 0;
            for (int w = 0; w < words; ++w) {
                uint64_t g = reach[w] | carry, run = takes[w];
                // At step k, run marks where k takeable elements stand in a row, so a boundary can
                // jump k at once. With elements 0 to 2 takeable and boundary 0 set, step 1 adds 1
                // and step 2 adds 2 and 3. The old bits stay, as the wildcard may take nothing.
                for (int k = 1; k < 64 && run; k <<= 1) {
                    g |= (g & run) << k;
                    run &= run >> k;
                }
                reach[w] = g;
                // If boundary 63 is reached and element 63 can be taken in, the run goes on at bit
                // 0 of the next word.
                carry = g >> 63 & takes[w] >> 63;
                any |= g;
            }
        }
        if (!any)
            return 0;
    }
    // The elements have to end exactly at last; reaching some earlier boundary leaves part of the
    // other uncovered.
    return static_cast<int>(reach[last / 64] >> (last % 64) & 1);
}

} // namespace

// Skips the copy when given this half's own buffer, but parses in either case, so the element
// arrays follow the text.
MapHalf &MapHalf::operator=(const StrPtr &text)
{
    if (text.Text() != Text())
        Set(text);
    Parse();
    return *this;
}

void MapHalf::Parse()
{
    const unsigned char *p = UText();
    int len = Length();
    mapChar.reset(new MapChar[len + 1]);
    int n = 0, stars = 0, dots = 0, i = 0;
    nWilds = 0;
    while (i < len && p[i]) {
        MapChar &mc = mapChar[n++];
        mc.c = static_cast<char>(p[i]);
        mc.paramNumber = 0;
        if (p[i] == '/') {
            mc.cc = MapCharSlash;
            i += 1;
        } else if (p[i] == '%' && i + 2 < len && p[i + 1] == '%' && p[i + 2] >= '0' &&
                   p[i + 2] <= '9') {
            mc.cc = MapCharPositional;
            mc.paramNumber = static_cast<signed char>(p[i + 2] - '0');
            i += 3;
        } else if (p[i] == '*') {
            mc.cc = MapCharStar;
            // The cap at 100 keeps the number within a signed char. An eleventh star gets 20,
            // inside the dots range, which is how FindParams detects it; overWild keeps such a
            // pattern out of matching.
            mc.paramNumber = static_cast<signed char>(StarBase + (stars < 100 ? stars : 100));
            ++stars;
            i += 1;
        } else if (p[i] == '.' && i + 2 < len && p[i + 1] == '.' && p[i + 2] == '.') {
            mc.cc = MapCharDots;
            mc.paramNumber = static_cast<signed char>(DotsBase + (dots < 100 ? dots : 100));
            ++dots;
            i += 3;
        } else {
            mc.cc = MapCharLiteral;
            i += 1;
        }
        if (mc.cc >= MapCharPositional)
            ++nWilds;
    }
    // The end element is neither fixed nor wild, so scans over fixed elements stop on it without a
    // bounds test.
    mapChar[n] = MapChar{0, 0, MapCharEnd};
    nElems = n;
    mapEnd = &mapChar[n];

    // Without wildcards this runs down to 0 and the tail is the whole pattern, so code that uses
    // the tail on its own has to look at isWild first.
    tailIndex = n;
    while (tailIndex > 0 && mapChar[tailIndex - 1].IsFixed())
        --tailIndex;
    mapTail = &mapChar[tailIndex];
    fixedLen = 0;
    while (mapChar[fixedLen].IsFixed())
        ++fixedLen;
    isWild = mapChar[fixedLen].cc != MapCharEnd;
    // Match2 and Match refuse such a pattern outright. The limit on nWilds also keeps MatchPath's
    // fixed array of backtrack entries, one for each wildcard at most, from overflowing.
    overWild = stars > MaxStars || dots > MaxStars || nWilds > MaxBacktrack;

    bytes.reset(new unsigned char[n + 1]);
    classes.reset(new unsigned char[n + 1]);
    params.reset(new signed char[n + 1]);
    nextStop.reset(new int[n + 1]);
    // Runs backwards because nextStop[k] for a fixed element copies the entry after it. For "ab*"
    // the stops are 2, 2, 2, 3: each fixed element points at the wildcard or end that closes its
    // run.
    for (int k = n; k >= 0; --k) {
        const MapChar &mc = mapChar[k];
        bytes[k] = static_cast<unsigned char>(mc.c);
        classes[k] = static_cast<unsigned char>(mc.cc);
        params[k] = mc.IsWild() ? mc.paramNumber : 0;
        nextStop[k] = mc.IsFixed() ? nextStop[k + 1] : k;
    }
}

// Marks in slots each wildcard the pattern uses and stops at the first error, leaving slots partly
// filled. The return value is the wildcard count even then, so failure shows in e alone.
int MapHalf::FindParams(char *slots, Error *e)
{
    // Starts at -2 so that a wildcard at element 0, where i - 1 is -1, does not look like the
    // second of a pair.
    int lastWild = -2;
    for (int i = 0; i < nElems; ++i) {
        const MapChar &mc = mapChar[i];
        if (!mc.IsWild())
            continue;
        if (mc.cc == MapCharStar && mc.paramNumber >= DotsBase) {
            e->Set(MsgDb::ExtraStars) << *this;
            return nWilds;
        }
        if (mc.cc == MapCharDots && mc.paramNumber >= DotsBase + MaxDots) {
            e->Set(MsgDb::ExtraDots) << *this;
            return nWilds;
        }
        // Runs after the two range tests, which keep the slot number within the layout. Stars and
        // dots are numbered as they come, so it is a repeated positional wildcard, such as
        // "%%1/%%1", that trips this.
        if (mc.cc != MapCharDots && slots[mc.paramNumber]) {
            e->Set(MsgDb::Duplicate) << *this;
            return nWilds;
        }
        slots[mc.paramNumber] = 1;
        // A wildcard right after another is refused wherever the pair stands.
        if (lastWild == i - 1) {
            e->Set(MsgDb::Juxtaposed) << *this;
            return nWilds;
        }
        lastWild = i;
    }
    TooWild(e);
    return nWilds;
}

int MapHalf::TooWild(Error *e)
{
    // A count equal to the limit still passes.
    if (nWilds <= zvtunable.Value(ZVT_MAP_MAXWILD))
        return 0;
    e->Set(MsgDb::TooWild2);
    return 1;
}

void MapHalf::Validate(MapHalf *other, Error *e)
{
    char mine[MapParams::Slots] = {};
    char theirs[MapParams::Slots] = {};
    FindParams(mine, e);
    if (e->Test() || !other)
        return;
    other->FindParams(theirs, e);
    if (e->Test())
        return;
    // Both sides must use the same set of slots, in any order: "%%1/%%2" goes with "%%2/%%1",
    // while "*" (slot 10) does not go with "%%1" (slot 1).
    if (std::memcmp(mine, theirs, sizeof(mine)))
        e->Set(MsgDb::WildMismatch) << *this << *other;
}

void MapHalf::SanitizeStars(Error *)
{
    if (!isWild)
        return;
    StrBuf out;
    int n = 0;
    for (int i = 0; i < nElems; ++i) {
        const MapChar &mc = mapChar[i];
        if (mc.cc == MapCharStar || mc.cc == MapCharPositional) {
            out.Append("%%");
            out << ++n;
        } else if (mc.cc == MapCharDots) {
            out.Append("...");
        } else {
            out.Extend(mc.c);
        }
    }
    out.NulTerminate();
    *this = StrRef(out.Text(), out.Length());
}

// Case mode 0 compares exact bytes and 1 folded ones; another value defers to the StrPtr routines
// at each call.
int MapHalf::CompareBytes(unsigned char a, unsigned char b) const
{
    switch (caseMode) {
    case 0:
        return a - b;
    case 1:
        return StrPtr::Fold(a) - StrPtr::Fold(b);
    default:
        return StrPtr::SCompareF(a, b);
    }
}

bool MapHalf::EqualBytes(unsigned char a, unsigned char b) const
{
    switch (caseMode) {
    case 0:
        return a == b;
    case 1:
        return StrPtr::Fold(a) == StrPtr::Fold(b);
    default:
        return StrPtr::SEqualF(a, b);
    }
}

// For a half in mode -1 the shared StrPtr::caseUse decides, and just its value 1 folds; under
// other values Match2 compares exact bytes.
bool MapHalf::FoldsForMatch() const
{
    return caseMode == 1 || (caseMode == -1 && StrPtr::caseUse == 1);
}

// Compares the path with the fixed head from pos on and moves pos past each equal byte, so a later
// call can resume there. Bytes before pos are not looked at again: the caller must already know
// that they agree. "//de" against the head "//depot/" leaves pos at 4 and returns -1, as a path
// shorter than the head sorts before it.
int MapHalf::Match1(const StrPtr &path, int &pos) const
{
    const unsigned char *s = path.UText();
    int plen = path.Length();
    for (int i = pos; i < fixedLen && i < plen; ++i) {
        if (int d = CompareBytes(s[i], bytes[i]))
            return d;
        pos = i + 1;
    }
    return plen < fixedLen ? -1 : 0;
}

// Returns the former value so that a caller can put it back; the setting is shared by all
// patterns.
long MapHalf::SetMatchMemoAfter(long retries)
{
    long old = matchMemoAfter;
    matchMemoAfter = retries;
    return old;
}

// Expects Match1 to have accepted the head for this path, since the search normally starts after
// it. Folding is settled once here, as a template argument, so the byte loops need not ask. On
// success mp holds the offsets into path that each wildcard took.
int MapHalf::Match2(const StrPtr &path, MapParams &mp) const
{
    if (overWild)
        return 0;
    bool debug = zvdebug.Level(DT_MAP) >= 6;
    return FoldsForMatch() ? MatchPath<true>(path, mp, debug) : MatchPath<false>(path, mp, debug);
}

template <bool Fold> int MapHalf::MatchPath(const StrPtr &path, MapParams &mp, bool debug) const
{
    auto same = [](unsigned char a, unsigned char b) {
        return Fold ? StrPtr::Fold(a) == StrPtr::Fold(b) : a == b;
    };
    const unsigned char *s = path.UText();
    const int plen = path.Length();
    const int tailLen = nElems - tailIndex;
    if (plen < fixedLen || plen < tailLen)
        return 0;
    // Tests the tail first, since it can sit in just one place: a path with the wrong ending is
    // turned away before any backtracking.
    if (isWild && tailLen > 0) {
        const unsigned char *t = s + plen - tailLen;
        for (int k = 0; k < tailLen; ++k)
            if (!same(t[k], bytes[tailIndex + k]))
                return 0;
    }

    struct Back
    {
        int next; // the element after the wildcard
        int slot;
    } back[MaxBacktrack];
    int depth = 0;
    int e = fixedLen, p = fixedLen;
    // In this mode the head is compared again from byte 0 with this call's own byte test, without
    // relying on Match1.
    if (StrPtr::caseUse == 2)
        e = p = 0;

    // Whether the rest matches from an element and a path offset does not depend on how the
    // earlier wildcards were filled, so a resume point that failed once is not tried again.
    // Only long searches pay for the table: without it many stars can take exponential time.
    std::vector<bool> dead;
    // A resume point now being explored: its index in dead and the backtrack depth it was taken
    // at.
    struct Open
    {
        int key;
        int depth;
    };
    std::vector<Open> open;
    long retries = 0;

    for (;;) {
        if (debug)
            zvdebug.printf("matching %c vs %.*s\n", bytes[e] ? bytes[e] : '$', plen - p,
                           path.Text() + p);
        bool fail = false;
        if (isWild && e == tailIndex) {
            // The tail's bytes have been checked already, so only the offset counts. It also stops
            // head and tail from sharing bytes: "ab*b" against "ab" arrives here with p = 2 where
            // 1 is needed, and fails.
            if (p == plen - tailLen)
                return 1;
            fail = true;
        } else if (classes[e] == MapCharEnd) {
            if (p == plen)
                return 1;
            fail = true;
        } else if (classes[e] <= MapCharSlash) {
            // Compares the whole run of fixed elements up to the next wildcard in one go.
            int stop = nextStop[e];
            int n = stop - e;
            if (plen - p < n) {
                fail = true;
            } else if (Fold) {
                for (int k = 0; k < n && !fail; ++k)
                    fail = !same(s[p + k], bytes[e + k]);
            } else {
                fail = std::memcmp(s + p, bytes.get() + e, n) != 0;
            }
            if (!fail) {
                e = stop;
                p += n;
            }
        } else {
            int slot = params[e];
            // Wildcards are greedy: dots first take the rest of the path, the others go up to the
            // next slash or the path's end. Text is handed back later if the rest does not fit.
            int end = plen;
            if (classes[e] != MapCharDots) {
                const void *slash = std::memchr(s + p, '/', plen - p);
                if (slash)
                    end = static_cast<int>(static_cast<const unsigned char *>(slash) - s);
            }
            mp.vector[slot].start = p;
            mp.vector[slot].end = end;
            back[depth++] = Back{e + 1, slot};
            ++e;
            p = end;
        }
        if (!fail)
            continue;

        // The newest wildcard gives back text up to the next place its follower could match.
        for (;;) {
            // No wildcard is left to shorten, so the path does not match.
            if (!depth)
                return 0;
            // Resume points whose every continuation has now failed.
            while (!open.empty() && open.back().depth >= depth) {
                dead[open.back().key] = true;
                open.pop_back();
            }
            Back &b = back[depth - 1];
            MapParam &sp = mp.vector[b.slot];
            bool literal = classes[b.next] == MapCharLiteral || classes[b.next] == MapCharSlash;
            unsigned char c = bytes[b.next];
            // Begins one below the old end, so each retry shortens the span and the search ends.
            // For "x*b*" against "xabab" the first star takes 1 to 5 and 'b' fails at the end; the
            // search back finds 'b' at 4, so the star keeps "aba" and the second one takes
            // nothing.
            int found = sp.end - 1;
            for (; found >= sp.start; --found) {
                // Before a fixed byte the wildcard can jump straight back to that byte's previous
                // occurrence. Before another wildcard or the end it gives up one byte at a time.
                if (literal) {
                    if (Fold && IsLetter(c))
                        found = PrevTwo(s, sp.start, found, static_cast<unsigned char>(c | 0x20),
                                        static_cast<unsigned char>(c & ~0x20));
                    else
                        found = PrevOne(s, sp.start, found, c);
                    if (found < 0)
                        break;
                }
                // A point known to fail is passed over, and the loop goes on to the next lower
                // one.
                if (dead.empty() || !dead[b.next * (plen + 1) + found])
                    break;
            }
            if (found >= sp.start) {
                sp.end = found;
                e = b.next;
                p = found;
                // The table has a bit for each pair of element and offset. It starts empty at this
                // retry, so what failed earlier is not in it, and points are recorded from here
                // on.
                if (++retries == matchMemoAfter)
                    dead.assign(static_cast<size_t>(nElems + 1) * (plen + 1), false);
                if (!dead.empty())
                    open.push_back(Open{b.next * (plen + 1) + found, depth});
                break;
            }
            // This wildcard has no shorter span to offer, so the one before it gives back text
            // next.
            --depth;
        }
    }
}

// Copies fixed bytes as they are and puts in place of each wildcard the part of source its slot
// covers. With slot 1 at 4 to 7 in "//d/foo.c", "//c/%%1.h" becomes "//c/foo.h". out is cleared
// first, so source must not be its text.
void MapHalf::Expand(const StrPtr &source, StrBuf &out, MapParams &mp) const
{
    bool debug = zvdebug.Level(DT_MAP) >= 6;
    if (debug)
        zvdebug.printf("Expand %s\n", Text());
    out.Clear();
    for (int i = 0; i < nElems; ++i) {
        if (classes[i] <= MapCharSlash) {
            out.Extend(static_cast<char>(bytes[i]));
            continue;
        }
        int slot = params[i];
        if (slot < 0 || slot >= MapParams::Slots)
            continue;
        MapParam &sp = mp.vector[slot];
        // Spans are clipped to source, and an empty or reversed one adds nothing.
        int start = sp.start < 0 ? 0 : sp.start;
        int end = sp.end > source.Length() ? source.Length() : sp.end;
        if (end <= start)
            continue;
        if (debug)
            zvdebug.printf("... %d %p to '%.*s'\n", slot, static_cast<void *>(&sp), end - start,
                           source.Text() + start);
        out.Append(source.Text() + start, static_cast<unsigned>(end - start));
    }
    out.NulTerminate();
    if (debug)
        zvdebug.printf("Expanded to %s\n", out.Text());
}

namespace {

// The ordering grids: a number is the result; the rest say how to go on.
enum : signed char
{
    // The actions start at 2 to stay apart from -1, 0 and 1, which the grid holds as final
    // results.
    CmpBytes = 2,
    CmpNext = 3,
    CmpKeys = 4
};

// [strict][this class][other class], classes in MapCharClass order.
constexpr signed char compareGrid[2][6][6] = {
    {
        {0, -1, -1, 0, 0, 0},
        {1, CmpBytes, CmpBytes, 1, 1, 1},
        {1, CmpBytes, CmpNext, 1, 1, 1},
        {0, -1, -1, 0, 0, 0},
        {0, -1, -1, 0, 0, 0},
        {0, -1, -1, 0, 0, 0},
    },
    {
        {0, -1, -1, -1, -1, -1},
        {1, CmpBytes, CmpBytes, 1, 1, 1},
        {1, CmpBytes, CmpNext, 1, 1, 1},
        {1, -1, -1, CmpKeys, CmpKeys, 1},
        {1, -1, -1, CmpKeys, CmpKeys, 1},
        {1, -1, -1, -1, -1, CmpNext},
    },
};

} // namespace

// Loose order stops with 0 where a wildcard meets a wildcard or the end, so just the fixed text
// before it counts. Strict order goes on through the wildcards: the end sorts first, then dots,
// then stars and positional wildcards, then fixed bytes. The loop needs no bound, as every grid
// entry involving the end is a result.
int MapHalf::Compare(const MapHalf &other, bool strict) const
{
    int pairs = 0;
    for (int i = 0;; ++i) {
        int action = compareGrid[strict][classes[i]][other.classes[i]];
        switch (action) {
        case CmpBytes:
            if (int d = CompareBytes(bytes[i], other.bytes[i]))
                return d;
            break;
        case CmpNext:
            break;
        case CmpKeys: {
            // Counts from 1, and two stars in the same place get the same key. A star in the first
            // pair against "%%3" compares 1 with 3 and sorts before it.
            ++pairs;
            int d =
                EffectiveParamNum(&mapChar[i], pairs) - EffectiveParamNum(&other.mapChar[i], pairs);
            if (d)
                return d;
            break;
        }
        default:
            return action;
        }
    }
}

int MapHalf::GetCommonLen(const MapHalf *other) const
{
    int i = 0;
    // fixedLen bounds this side. On the other side the end element's zero byte stops the loop, as
    // a parsed element does not hold zero.
    while (i < fixedLen && !CompareBytes(bytes[i], other->bytes[i]))
        ++i;
    return i;
}

int MapHalf::Match(const MapHalf &other) const
{
    if (overWild)
        return 0;
    const unsigned char *oc = other.classes.get();
    const unsigned char *ob = other.bytes.get();
    // The fixed head meets the other's first elements one for one, and the fixed tail its
    // last ones: the same classes and bytes.
    const int m = other.nElems;
    auto run = [&](int i, int j, int n) {
        return !std::memcmp(classes.get() + i, oc + j, static_cast<size_t>(n)) &&
               !std::memcmp(bytes.get() + i, ob + j, static_cast<size_t>(n));
    };
    if (fixedLen > m || !run(0, 0, fixedLen))
        return 0;
    if (!isWild)
        return m == fixedLen;
    const int tailLen = nElems - tailIndex;
    const int last = m - tailLen; // where the wildcards' part of the other ends
    // Head and tail may not share elements of the other: "a*a" against "a" gives last = 0, below
    // fixedLen 1, and is refused.
    if (last < fixedLen || !run(tailIndex, last, tailLen))
        return 0;

    // Between them, wildcards against runs of elements: work is bounded by the product of
    // the lengths (over 64), where trying the wildcards' spans one by one could take
    // exponential time.
    return Covers(classes.get() + fixedLen, bytes.get() + fixedLen, tailIndex - fixedLen, oc, ob,
                  fixedLen, last);
}

// Orders the other's head against this one, over the shorter of the two. 0 also comes back when
// one head is the start of the other, where the patterns may still overlap.
int MapHalf::MatchHead(const MapHalf &other) const
{
    int n = fixedLen < other.fixedLen ? fixedLen : other.fixedLen;
    for (int i = 0; i < n; ++i)
        if (int d = CompareBytes(other.bytes[i], bytes[i]))
            return d;
    return 0;
}

// Compares backwards over the shorter tail. Here 1 means that the endings differ, so the patterns
// cannot share a path; 0 leaves it open.
int MapHalf::MatchTail(const MapHalf &other) const
{
    int i = nElems - 1, j = other.nElems - 1;
    for (; i >= tailIndex && j >= other.tailIndex; --i, --j)
        if (!EqualBytes(bytes[i], other.bytes[j]))
            return 1;
    return 0;
}

// index counts elements, not bytes, so "..." is one step. Dots count as well as slashes because
// they can span directories.
int MapHalf::HasSubDirs(int index) const
{
    for (int i = index; i < nElems; ++i) {
        int cc = classes[i];
        if (cc == MapCharSlash || cc == MapCharDots)
            return 1;
    }
    return 0;
}

// True for "//d/..." but not for "//d/a...", where the dots continue a name.
int MapHalf::HasEndSlashEllipses() const
{
    return isWild && nElems >= 2 && classes[nElems - 1] == MapCharDots &&
           (classes[nElems - 2] == MapCharSlash || bytes[nElems - 2] == '\\');
}

int MapHalf::HasPosWild(const StrPtr &text)
{
    const char *p = std::strstr(text.Text(), "%%");
    return p && p[2] >= '0' && p[2] <= '9';
}

int MapHalf::HasEmbWild(const StrPtr &text, int flag)
{
    const char *p = text.Text();
    int wilds = 0;
    while (*p) {
        if (*p == '*') {
            ++wilds;
            ++p;
        } else if (p[0] == '.' && p[1] == '.' && p[2] == '.') {
            ++wilds;
            p += 3;
        } else if (p[0] == '%' && p[1] == '%' && p[2] >= '0' && p[2] <= '9') {
            ++wilds;
            p += 3;
        } else {
            // From here on there is no slash, star or dots, so what is left is a plain ending and
            // the wildcards before it do not count as embedded.
            if (!std::strpbrk(p, "/*") && !std::strstr(p, "...")) {
                if (zvdebug.Level(DT_VIEWGEN) >= 1)
                    zvdebug.printf("Stream Path embedded wild:[%s]\n", text.Text());
                return 0;
            }
            if (wilds >= (flag ? 2 : 1))
                return 1;
            ++p;
        }
    }
    return 0;
}
