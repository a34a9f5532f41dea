// FuzzInput: takes a harness's bytes apart into a few choice bytes and lines, so that one input
// can drive several calls. Leans on nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : p(data), end(data + size) {}

    bool Empty() const { return p == end; }
    size_t Left() const { return static_cast<size_t>(end - p); }

    // The next byte, 0 once the input is used up.
    uint8_t Byte() { return p < end ? *p++ : 0; }

    // Up to the next newline (which is taken but not returned), or the rest.
    std::string Line()
    {
        const uint8_t *start = p;
        while (p < end && *p != '\n')
            ++p;
        std::string line(reinterpret_cast<const char *>(start), static_cast<size_t>(p - start));
        if (p < end)
            ++p;
        return line;
    }

    std::string Rest()
    {
        std::string rest(reinterpret_cast<const char *>(p), Left());
        p = end;
        return rest;
    }

private:
    const uint8_t *p;
    const uint8_t *end;
};
