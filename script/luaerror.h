// LuaError: the exception that bound C++ functions throw for a script error (a bad argument, a
// released object, a refused property). The trampolines turn it into a Lua error.
#pragma once

#include <stdexcept>
#include <string>

class LuaError : public std::runtime_error
{
public:
    explicit LuaError(const std::string &message) : std::runtime_error(message), text(message) {}

    // The whole message, NUL bytes included (what() ends at the first).
    const std::string &Text() const { return text; }

private:
    std::string text;
};
