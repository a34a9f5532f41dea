// Error un-marshalling from a peer's bytes: the first byte picks form 0, 1 (lines "name=value"
// as RPC variables) or 2; the result is formatted every way and marshalled back through all
// three forms. Leans on Error and StrBufDict.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"
#include "support/strref.h"

namespace {

void Use(Error &e)
{
    StrBuf text;
    for (int flags : {int(EF_PLAIN), EF_INDENT | EF_NEWLINE, EF_NOXLATE | EF_CODE})
        e.Fmt(text, flags);
    for (int i = -1; i <= e.GetErrorCount(); ++i)
        e.Fmt(i, text, EF_PLAIN);
    for (int i = 0; i < e.GetErrorCount(); ++i)
        (void)e.GetId(i);
    e.GetSeverity();
    e.GetGeneric();
}

// Exactly the bytes, with no terminator after them to lean on.
StrRef Exact(const std::vector<char> &bytes)
{
    return StrRef(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    int form = in.Byte() % 3;
    Error e;
    // The un-marshalled error borrows the variables of form 1 and the bytes of forms 0 and 2,
    // as it does a received message: both outlive its use.
    StrBufDict vars;
    std::vector<char> bytes;
    if (form == 1) {
        while (!in.Empty()) {
            std::string line = in.Line();
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            vars.SetVar(StrRef(line.data(), static_cast<int>(eq)),
                        StrRef(line.data() + eq + 1, static_cast<int>(line.size() - eq - 1)));
        }
        e.UnMarshall1(vars);
    } else {
        std::string rest = in.Rest();
        bytes.assign(rest.begin(), rest.end());
        if (form == 0)
            e.UnMarshall0(Exact(bytes));
        else
            e.UnMarshall2(Exact(bytes));
    }
    Use(e);

    StrBuf f0, f2;
    StrBufDict f1;
    e.Marshall0(f0);
    e.Marshall1(f1);
    e.Marshall2(f2);
    Error back0, back1, back2;
    back0.UnMarshall0(f0);
    back1.UnMarshall1(f1);
    back2.UnMarshall2(f2);
    Use(back0);
    Use(back1);
    Use(back2);
    return 0;
}
