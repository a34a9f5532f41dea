// The alternate-sync agent's lines as JSON: request objects from variables (numbers and booleans
// typed), compact serialization at each protocol level, and replies parsed without exceptions.
// Leans on nlohmann-json and support/jsonraw.h.
#pragma once

#include <nlohmann/json.hpp>

class StrBuf;
class StrDict;
class StrPtr;

// An integer when the text is numeric (StrPtr::IsNumeric: blanks, a sign, digits) and is one
// character or does not begin with '0' (so "007" stays a name), within 64 bits; true or false for
// those texts; else a string.
nlohmann::json AltSyncValue(const StrPtr &text);
// One member per name (the last value wins), in the byte order of the names.
nlohmann::json AltSyncObject(StrDict &vars);
// Appends the value compactly and a newline. At level 1 non-ASCII text stays UTF-8 and
// malformed bytes become U+FFFD; above it, non-ASCII is escaped and malformed bytes pass through.
void AltSyncDump(const nlohmann::json &value, int level, StrBuf &out);
// The reply line as JSON; discarded when it is not JSON (or nests too deep to be a reply).
nlohmann::json AltSyncParse(const StrPtr &line);
