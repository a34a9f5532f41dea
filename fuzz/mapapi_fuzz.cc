// View maps from a user's or a server's lines: the first byte picks the case mode and the
// directions of the join; lines up to the first empty one make the first map, up to the next the
// second, the rest are paths. Each line is "[-+&]left right" (or one pattern for both sides).
// Every pattern is validated and matched against every other and every path; every path is
// translated both ways through both maps and through their join. Leans on MapApi and MapHalf.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "map/mapapi.h"
#include "map/maphalf.h"
#include "map/mapparams.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

// Small maps: a join is a product of its two sides. Lines go in unvalidated, wildcards and all.
constexpr int MaxLines = 8;
constexpr int MaxPaths = 8;

StrRef Ref(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

void AddLine(MapApi &map, std::string line, std::vector<std::string> &patterns)
{
    MapType type = MapTypeMap;
    if (!line.empty() && (line[0] == '-' || line[0] == '+' || line[0] == '&')) {
        type = line[0] == '-' ? MapTypeUnmap : line[0] == '+' ? MapTypeOverlay : MapTypeAnd;
        line.erase(0, 1);
    }
    size_t space = line.find(' ');
    Error e;
    if (space == std::string::npos) {
        MapApi::Validate(Ref(line), &e);
        patterns.push_back(line);
        map.Insert(Ref(line), type);
        return;
    }
    std::string lhs = line.substr(0, space), rhs = line.substr(space + 1);
    MapApi::Validate(Ref(lhs), &e);
    e.Clear();
    MapApi::Validate(Ref(rhs), &e);
    patterns.push_back(lhs);
    patterns.push_back(rhs);
    map.Insert(Ref(lhs), Ref(rhs), type);
}

// Pattern against pattern, as a duplicate check does, and against each path.
void MatchPatterns(const std::vector<std::string> &patterns, const std::vector<std::string> &paths)
{
    for (const std::string &a : patterns) {
        MapHalf half{Ref(a)};
        for (const std::string &b : patterns) {
            MapHalf other{Ref(b)};
            (void)half.Match(other);
            (void)half.Compare(other, true);
            (void)half.MatchHead(other);
            (void)half.MatchTail(other);
        }
        for (const std::string &path : paths) {
            int pos = 0;
            MapParams params;
            if (half.Match1(Ref(path), pos) == 0 && half.Match2(Ref(path), params)) {
                StrBuf out;
                half.Expand(Ref(path), out, params);
            }
        }
    }
}

void ReadMap(FuzzInput &in, MapApi &map, std::vector<std::string> &patterns)
{
    for (int n = 0; !in.Empty(); ++n) {
        std::string line = in.Line();
        if (line.empty())
            break;
        if (n < MaxLines)
            AddLine(map, line, patterns);
    }
}

void Translate(MapApi &map, const std::vector<std::string> &paths)
{
    for (int i = 0; i < map.Count(); ++i) {
        (void)map.GetLeft(i);
        (void)map.GetRight(i);
        (void)map.GetType(i);
    }
    for (const std::string &path : paths)
        for (MapDir dir : {MapDirForward, MapDirBackward}) {
            StrBuf one;
            map.Translate(Ref(path), one, dir);
            StrArray all;
            map.Translate(Ref(path), all, dir);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t mode = in.Byte();
    MapApi first, second;
    std::vector<std::string> patterns;
    ReadMap(in, first, patterns);
    ReadMap(in, second, patterns);
    std::vector<std::string> paths;
    while (!in.Empty() && static_cast<int>(paths.size()) < MaxPaths)
        paths.push_back(in.Line());
    MatchPatterns(patterns, paths);

    MapCase folding = mode & 1 ? MapCaseFolded : MapCaseExact;
    first.SetCaseSensitivity(folding);
    second.SetCaseSensitivity(folding);
    Translate(first, paths);
    Translate(second, paths);

    MapDir dir1 = mode & 2 ? MapDirBackward : MapDirForward;
    MapDir dir2 = mode & 4 ? MapDirBackward : MapDirForward;
    std::unique_ptr<MapApi> joined(MapApi::Join(&first, dir1, &second, dir2));
    if (joined) {
        Translate(*joined, paths);
        joined->Disambiguate();
        (void)joined->Count();
    }
    return 0;
}
