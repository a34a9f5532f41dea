// The alternate-sync agent's JSON lines.
#include "client/clientaltsyncjson.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "support/jsonraw.h"
#include "support/strbuf.h"
#include "support/strdict.h"

namespace {

// Deeper than any reply has reason to be; the parser recurses, so such a line is refused.
constexpr int MaxDepth = 256;

bool TooDeep(const char *p, const char *end)
{
    int depth = 0;
    bool inString = false;
    for (; p < end; ++p) {
        if (inString) {
            if (*p == '\\')
                ++p;
            else if (*p == '"')
                inString = false;
        } else if (*p == '"') {
            inString = true;
        } else if (*p == '[' || *p == '{') {
            if (++depth > MaxDepth)
                return true;
        } else if (*p == ']' || *p == '}') {
            --depth;
        }
    }
    return false;
}

void AppendString(StrBuf &out, const std::string &s)
{
    out.Append(s.data(), static_cast<unsigned>(s.size()));
}

} // namespace

nlohmann::json AltSyncValue(const StrPtr &text)
{
    const char *p = text.Text();
    const char *end = p + text.Length();
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    if (text.IsNumeric() && (text.Length() == 1 || *p != '0')) {
        // Past the blanks (from_chars takes a '-' but no '+'). A value past 64 bits stays text,
        // and so does one with a NUL inside, which IsNumeric reads no further than.
        const char *digits = std::find_if(
            p, end, [](char c) { return c == '-' || c == '+' || (c >= '0' && c <= '9'); });
        if (digits < end && *digits == '+')
            ++digits;
        long long n = 0;
        auto [at, ec] = std::from_chars(digits, end, n);
        if (ec == std::errc() && at == end)
            return n;
    }
    return std::string(p, end);
}

nlohmann::json AltSyncObject(StrDict &vars)
{
    nlohmann::json obj = nlohmann::json::object();
    StrRef var, val;
    for (int i = 0; vars.GetVar(i, var, val); ++i)
        obj[std::string(var.Text(), static_cast<size_t>(var.Length()))] = AltSyncValue(val);
    return obj;
}

void AltSyncDump(const nlohmann::json &value, int level, StrBuf &out)
{
    using handler = nlohmann::json::error_handler_t;
    if (level > 1 && JsonHasRawBytes(value))
        JsonDumpRaw(out, value);
    else
        AppendString(out, value.dump(-1, ' ', level > 1, handler::replace));
    out.Append("\n");
}

nlohmann::json AltSyncParse(const StrPtr &line)
{
    const char *p = line.Text();
    const char *end = p + line.Length();
    if (TooDeep(p, end))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(p, end, nullptr, false);
}
