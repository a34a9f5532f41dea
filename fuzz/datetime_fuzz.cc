// Date texts: the first line through every DateTime parser, each result through every formatter
// into the 40 bytes they are promised. Leans on DateTime and Error.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "support/datetime.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

void FormatAll(const DateTime &d, const DateTime &other)
{
    // On the heap, so that a formatter writing past 40 bytes is caught.
    auto buf = std::make_unique<char[]>(40);
    d.Fmt(buf.get());
    d.FmtUTC(buf.get());
    d.FmtDay(buf.get());
    d.FmtDayUTC(buf.get());
    d.FmtTz(buf.get());
    d.FmtUnifiedDiff(buf.get());
    d.FmtISO8601(buf.get());
    d.FmtISO8601Min(buf.get());
    d.FmtRFC5322(buf.get());
    d.FmtElapsed(buf.get(), other);
    d.FmtElapsedISO8601(buf.get(), other);
    StrBuf git;
    d.FmtGit(git);
    d.TzOffset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::string text = in.Rest();
    const char *s = text.c_str();

    DateTime general, iso, rfc, git, offset;
    Error e;
    general.Set(s, &e);
    e.Clear();
    iso.SetISO8601(s, &e);
    e.Clear();
    rfc.SetRFC5322(s, &e);
    e.Clear();
    git.SetGit(StrRef(text.data(), static_cast<int>(text.size())), &e);
    e.Clear();
    offset.ParseOffset(s, s, &e);

    for (const DateTime *d : {&general, &iso, &rfc, &git})
        FormatAll(*d, general);
    StrBuf up, units;
    DateTime::UptimeDisplay(general.Value(), up, units);
    return 0;
}
