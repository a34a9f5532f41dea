// JSON values with raw bytes.
#include "support/jsonraw.h"

#include "support/jsonstring.h"
#include "support/strbuf.h"

namespace {

// Walks a JSON value recursively, either to look for malformed text, stopping at the first find,
// or to append it as compact JSON, with names and strings going through the same byte-level string
// helpers in both walks.
bool Valid(const std::string &s)
{
    return JsonStringIsValidUtf8(s.data(), static_cast<int>(s.size())) != 0;
}

void DumpString(StrBuf &out, const std::string &s)
{
    JsonDumpString(out, s.data(), static_cast<int>(s.size()));
}

} // namespace

bool JsonHasRawBytes(const nlohmann::json &value)
{
    if (value.is_string())
        return !Valid(value.get_ref<const std::string &>());
    if (value.is_object()) {
        // Names are tested as well as values, since a name can carry malformed bytes too.
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!Valid(it.key()) || JsonHasRawBytes(it.value()))
                return true;
        return false;
    }
    if (value.is_array())
        for (const auto &v : value)
            if (JsonHasRawBytes(v))
                return true;
    return false;
}

void JsonDumpRaw(StrBuf &out, const nlohmann::json &value)
{
    // Strings must not reach dump() below: by default nlohmann-json throws on malformed UTF-8.
    if (value.is_string()) {
        DumpString(out, value.get_ref<const std::string &>());
    } else if (value.is_object()) {
        out.Append("{");
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The comma goes before each member but the first, so an empty object gives {} and two
            // members give {"a":1,"b":2}.
            if (!first)
                out.Append(",");
            first = false;
            DumpString(out, it.key());
            out.Append(":");
            JsonDumpRaw(out, it.value());
        }
        out.Append("}");
    } else if (value.is_array()) {
        out.Append("[");
        bool first = true;
        for (const auto &v : value) {
            if (!first)
                out.Append(",");
            first = false;
            JsonDumpRaw(out, v);
        }
        out.Append("]");
    } else {
        // Numbers, booleans and null hold no text, so their dump cannot fail.
        out.Append(value.dump().c_str());
    }
}
