// ZVLua::ZVMapMaker: the view map scripts see as ZV.Map: lines inserted as a user writes them in
// a view, translation both ways, joins, reversal and the lines listed back as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "map/mapapi.h"

struct ScriptBindingContext;

namespace ZVLua {

class ZVMapMaker
{
public:
    ZVMapMaker();
    ZVMapMaker(const ZVMapMaker &other);
    ZVMapMaker &operator=(const ZVMapMaker &) = delete;

    // One line as written in a view: "left right", quotes around paths with blanks, a prefix.
    void Insert(const std::string &line);
    // The two sides given apart; a prefix on either sets the kind.
    void Insert(const std::string &left, const std::string &right);
    // Splits one line into its sides (quotes dropped, blanks inside quotes kept).
    static void SplitMapping(const std::string &line, std::string &left, std::string &right);

    // The translated path, or false when no line maps it.
    bool Translate(const std::string &path, std::string &out, bool leftToRight = true);
    // The composition of a and b: a's left side through a's right and b's left to b's right.
    static std::unique_ptr<ZVMapMaker> Join(const ZVMapMaker &a, const ZVMapMaker &b);
    void Reverse();
    bool Includes(const std::string &path);

    std::vector<std::string> Lhs();
    std::vector<std::string> Rhs();
    std::vector<std::string> ToArray();
    void Clear() { map->Clear(); }
    int Count() { return map->Count(); }
    bool IsEmpty() { return map->Count() == 0; }

    MapApi &Api() { return *map; }

    // Registers the type as Map in the table at index zv. Throws LuaError.
    static void doBindings(lua_State *L, int zv);
    static void Install(ScriptBindingContext &ctx);

private:
    std::unique_ptr<MapApi> map;
};

} // namespace ZVLua
