// The script view map: parsing view lines into sides and kinds, the MapApi calls behind each
// method, and the text forms of the lines.
#include "script/libs/zv-lua/zvmapmaker.h"

#include "script/luacheck.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luausertype.h"
#include "script/zvscriptbindings.h"
#include "support/strbuf.h"
#include "support/strptr.h"
#include "support/strref.h"

namespace ZVLua {

namespace {

// Keeps a view map in a MapApi that belongs to one object, and offers it to Lua as the class Map.
// A line comes in as text, is cut into two sides and a kind taken from its leading mark, and
// reaches MapApi as those three pieces; the list methods put mark and quotes back on the way out.
// Join and Reverse build a fresh MapApi and install it in place of the old one, since the methods
// use the map pointer without checking it. The Lua functions at the end unpack their arguments and
// call the C++ methods.
const char *const prefixes[] = {"", "-", "+", "&"};

// The kind itself is the index, so the order of the table has to follow MapType; a kind outside
// MapTypeMap to MapTypeAnd gives an empty text instead of a read beyond the table.
const char *Prefix(MapType t)
{
    return t >= MapTypeMap && t <= MapTypeAnd ? prefixes[t] : "";
}

// Leaves kind alone when c is no mark, so the MapTypeMap a caller sets beforehand stays in force.
// True tells the caller to keep the character out of the path.
bool TakePrefix(char c, MapType &kind)
{
    switch (c) {
    case '&':
        kind = MapTypeAnd;
        return true;
    case '+':
        kind = MapTypeOverlay;
        return true;
    case '-':
        kind = MapTypeUnmap;
        return true;
    default:
        return false;
    }
}

StrRef Ref(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

// A null side becomes an empty string, so the list methods need no check of their own.
std::string Text(const StrPtr *p)
{
    return p ? std::string(p->Text(), p->Length()) : std::string();
}

// Looks for the space alone, the character SplitMapping splits on. A path with a tab is listed
// without quotes and still reads back whole from a single line.
bool HasBlank(const std::string &s)
{
    return s.find(' ') != std::string::npos;
}

} // namespace

ZVMapMaker::ZVMapMaker() : map(std::make_unique<MapApi>()) {}

ZVMapMaker::ZVMapMaker(const ZVMapMaker &other) : ZVMapMaker()
{
    // The constness of other stops at its unique_ptr, so the MapApi behind it can be bound to a
    // non-const reference.
    MapApi &from = *other.map;
    for (int i = 0; i < from.Count(); ++i)
        map->Insert(*from.GetLeft(i), *from.GetRight(i), from.GetType(i));
}

void ZVMapMaker::SplitMapping(const std::string &line, std::string &left, std::string &right)
{
    // Characters are only appended below, so old content has to go first. Neither output may be
    // the same string as line, which would be emptied before it is read.
    left.clear();
    right.clear();
    bool quoted = false;
    std::string *side = &left;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            side = &right; // the first blank ends the left side; later ones are dropped
        } else {
            side->push_back(c);
        }
    }
}

void ZVMapMaker::Insert(const std::string &line)
{
    std::string left, right;
    SplitMapping(line, left, right);
    if (right.empty())
        right = left;
    MapType kind = MapTypeMap;
    // The mark is looked for after the quotes are gone, so it may stand before or inside them:
    // -"//a b/..." and "-//a b/..." both give //a b/... with MapTypeUnmap.
    if (!left.empty() && TakePrefix(left[0], kind))
        left.erase(0, 1);
    map->Insert(Ref(left), Ref(right), kind);
}

// Both sides go through one reader that writes to the same kind. The right side is read second, so
// its mark wins when both have one: -//a/... with +//b/... is inserted as MapTypeOverlay.
void ZVMapMaker::Insert(const std::string &leftText, const std::string &rightText)
{
    MapType kind = MapTypeMap;
    auto read = [&kind](const std::string &in) {
        std::string out;
        bool quoted = false;
        // Counts the characters after the leading blanks, a mark included, so only the first can
        // be a mark: --a gives -a with MapTypeUnmap. Quotes are not counted, so a mark just inside
        // an opening quote is still found.
        int counted = 0;
        for (char c : in) {
            if (c == '"') {
                quoted = !quoted;
            } else if ((c == ' ' || c == '\t') && counted == 0 && !quoted) {
                // leading blanks are dropped
            } else if (counted == 0 && TakePrefix(c, kind)) {
                ++counted;
            } else {
                out.push_back(c);
                ++counted;
            }
        }
        return out;
    };
    std::string left = read(leftText);
    std::string right = read(rightText);
    map->Insert(Ref(left), Ref(right), kind);
}

// Writes out only on success; after false it holds what it held before.
bool ZVMapMaker::Translate(const std::string &path, std::string &out, bool leftToRight)
{
    StrBuf result;
    if (!map->Translate(Ref(path), result, leftToRight ? MapDirForward : MapDirBackward))
        return false;
    out.assign(result.Text(), result.Length());
    return true;
}

std::unique_ptr<ZVMapMaker> ZVMapMaker::Join(const ZVMapMaker &a, const ZVMapMaker &b)
{
    // The join works on copies, so a and b stay unchanged, and passing the same map twice still
    // gives two separate operands.
    ZVMapMaker first(a), second(b);
    auto made = std::make_unique<ZVMapMaker>();
    made->map.reset(MapApi::Join(first.map.get(), MapDirForward, second.map.get(), MapDirForward));
    // A null result is replaced by an empty map, because Count, Insert and the others dereference
    // the pointer unchecked.
    if (!made->map)
        made->map = std::make_unique<MapApi>();
    return made;
}

// The swapped map is complete before it replaces the old one, so an exception on the way leaves
// the old lines in place. The kind stays with its line: -//a/... //b/... becomes -//b/... //a/...
void ZVMapMaker::Reverse()
{
    auto swapped = std::make_unique<MapApi>();
    for (int i = 0; i < map->Count(); ++i)
        swapped->Insert(*map->GetRight(i), *map->GetLeft(i), map->GetType(i));
    map = std::move(swapped);
}

// A path on either side counts. The backward try runs only when the forward one fails, and the
// translated text is thrown away.
bool ZVMapMaker::Includes(const std::string &path)
{
    std::string out;
    return Translate(path, out, true) || Translate(path, out, false);
}

// The mark goes inside the quotes, as in "-//a b/...", where both forms of Insert find it.
std::vector<std::string> ZVMapMaker::Lhs()
{
    std::vector<std::string> out;
    for (int i = 0; i < map->Count(); ++i) {
        std::string s = Prefix(map->GetType(i)) + Text(map->GetLeft(i));
        out.push_back(HasBlank(s) ? "\"" + s + "\"" : s);
    }
    return out;
}

// Carries no marks, so the kind of a line cannot be told from this list alone.
std::vector<std::string> ZVMapMaker::Rhs()
{
    std::vector<std::string> out;
    for (int i = 0; i < map->Count(); ++i) {
        std::string s = Text(map->GetRight(i));
        out.push_back(HasBlank(s) ? "\"" + s + "\"" : s);
    }
    return out;
}

// One side with a blank puts quotes around both: an unmap of //a b/... to //c/... is listed as
// "-//a b/..." "//c/...", which the one-line Insert splits into the same sides and kind.
std::vector<std::string> ZVMapMaker::ToArray()
{
    std::vector<std::string> out;
    for (int i = 0; i < map->Count(); ++i) {
        std::string left = Text(map->GetLeft(i)), right = Text(map->GetRight(i));
        const char *prefix = Prefix(map->GetType(i));
        if (HasBlank(left) || HasBlank(right))
            out.push_back("\"" + std::string(prefix) + left + "\" \"" + right + "\"");
        else
            out.push_back(prefix + left + " " + right);
    }
    return out;
}

namespace {

ZVMapMaker *Self(lua_State *L)
{
    return LuaToObject<ZVMapMaker>(L, 1);
}

std::string Str(lua_State *L, int arg)
{
    return std::string(LuaCheck::String(L, arg));
}

// Lua sequences start at 1, so item 0 goes to index 1. The result is the count of pushed values,
// which lets a binding return this call directly.
int PushList(lua_State *L, const std::vector<std::string> &items)
{
    LuaPushNewTable(L, static_cast<int>(items.size()), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        LuaPushString(L, items[i]);
        LuaRawSetI(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

} // namespace

void ZVMapMaker::doBindings(lua_State *L, int zv)
{
    // Made absolute before anything is pushed, since a relative index such as -1 would then mean
    // another slot.
    zv = lua_absindex(L, zv);
    LuaUsertype t = LuaUsertype::Of<ZVMapMaker>(L, "Map");
    t.Function("new",
               [](lua_State *S) {
                   // Map.new() or Map.new(other); Map:new(...) passes the class table first.
                   int arg = lua_type(S, 1) == LUA_TTABLE ? 2 : 1;
                   // The position of the optional source map is also the highest count allowed:
                   // one for Map.new(other), two for Map:new(other).
                   LuaCheck::MaxArgs(S, arg);
                   if (lua_isnoneornil(S, arg))
                       LuaPushOwned(S, std::make_unique<ZVMapMaker>());
                   else
                       LuaPushOwned(S,
                                    std::make_unique<ZVMapMaker>(*LuaToObject<ZVMapMaker>(S, arg)));
                   return 1;
               })
        .Function("insert",
                  [](lua_State *S) {
                      ZVMapMaker *m = Self(S);
                      LuaCheck::MaxArgs(S, 3);
                      std::string left = Str(S, 2);
                      // Only a missing argument selects the one-line form; an explicit nil goes on
                      // to the string check of the two-sided form.
                      if (lua_isnone(S, 3))
                          m->Insert(left);
                      else
                          m->Insert(left, Str(S, 3));
                      return 0;
                  })
        .Function("clear",
                  [](lua_State *S) {
                      Self(S)->Clear();
                      return 0;
                  })
        .Function("count",
                  [](lua_State *S) {
                      lua_pushinteger(S, Self(S)->Count());
                      return 1;
                  })
        .Function("isempty",
                  [](lua_State *S) {
                      lua_pushboolean(S, Self(S)->IsEmpty());
                      return 1;
                  })
        .Function("translate",
                  [](lua_State *S) {
                      ZVMapMaker *m = Self(S);
                      std::string path = Str(S, 2);
                      bool forward = LuaCheck::OptBoolean(S, 3).value_or(true);
                      std::string out;
                      if (m->Translate(path, out, forward))
                          LuaPushString(S, out);
                      else
                          lua_pushnil(S);
                      return 1;
                  })
        .Function("reverse",
                  [](lua_State *S) {
                      Self(S)->Reverse();
                      return 0;
                  })
        .Function("includes",
                  [](lua_State *S) {
                      ZVMapMaker *m = Self(S);
                      lua_pushboolean(S, m->Includes(Str(S, 2)));
                      return 1;
                  })
        .Function("join",
                  [](lua_State *S) {
                      LuaCheck::MaxArgs(S, 3);
                      // Three values mean a colon call, whose receiver takes no part in the join:
                      // the operands are then 2 and 3, otherwise 1 and 2.
                      int first = lua_gettop(S) == 3 ? 2 : 1;
                      ZVMapMaker *a = LuaToObject<ZVMapMaker>(S, first);
                      ZVMapMaker *b = LuaToObject<ZVMapMaker>(S, first + 1);
                      LuaPushOwned(S, Join(*a, *b));
                      return 1;
                  })
        .Function("lhs", [](lua_State *S) { return PushList(S, Self(S)->Lhs()); })
        .Function("rhs", [](lua_State *S) { return PushList(S, Self(S)->Rhs()); })
        .Function("to_a", [](lua_State *S) { return PushList(S, Self(S)->ToArray()); });
    t.PushClass();
    LuaSetField(L, zv, "Map");
}

void ZVMapMaker::Install(ScriptBindingContext &ctx)
{
    doBindings(ctx.L, ctx.table);
}

} // namespace ZVLua
