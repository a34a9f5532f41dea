// The alternate-sync agent's reply lines as the client reads them: the first line is parsed as a
// reply and, when it is JSON, written back at both protocol levels and checked for raw bytes; the
// second is typed as a request value. Leans on the client's agent JSON helpers.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/clientaltsyncjson.h"
#include "fuzzinput.h"
#include "support/jsonraw.h"
#include "support/strbuf.h"
#include "support/strref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    std::string line = in.Line();
    std::string value = in.Line();
    nlohmann::json reply = AltSyncParse(StrRef(line.data(), static_cast<int>(line.size())));
    if (!reply.is_discarded()) {
        StrBuf out;
        AltSyncDump(reply, 1, out);
        AltSyncDump(reply, 2, out);
        if (JsonHasRawBytes(reply))
            std::abort(); // the parser takes only UTF-8
    }
    nlohmann::json typed = AltSyncValue(StrRef(value.data(), static_cast<int>(value.size())));
    // An integer is the number the text spells (blanks and a sign before its digits), never one
    // written with a leading zero.
    if (typed.is_number_integer()) {
        errno = 0;
        char *stop = nullptr;
        long long n = std::strtoll(value.c_str(), &stop, 10);
        if (errno || *stop || n != typed.get<long long>() || (value.size() > 1 && value[0] == '0'))
            std::abort();
    }
    return 0;
}
