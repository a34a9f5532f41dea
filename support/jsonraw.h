// JSON values whose names or strings may hold bytes that are not UTF-8: finding them, and writing
// such a value with those bytes passed through. Leans on nlohmann-json and support/jsonstring.h.
#pragma once

#include <nlohmann/json.hpp>

class StrBuf;

// True when a name or a string anywhere in the value is not well-formed UTF-8.
bool JsonHasRawBytes(const nlohmann::json &value);

// Appends the value compactly: names and strings by JsonDumpString (pure ASCII, malformed bytes
// unchanged), every other value in its plain JSON form.
void JsonDumpRaw(StrBuf &out, const nlohmann::json &value);
