// Ticket and trust files as a user's disk holds them: the first line is a port and a user
// separated by a tab, the second a value, the rest the file. The file is read, looked up, listed
// and updated (or the entry removed, by the first byte). Leans on Ticket and a scratch folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzzinput.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strref.h"
#include "support/ticket.h"

namespace {

const std::string &ScratchFile()
{
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvfuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::string file = pattern + "/tickets";
        // Leaves the folder tidy when the run ends.
        static std::string dir = pattern, name = file;
        std::atexit([] {
            std::remove(name.c_str());
            std::remove((name + ".lck").c_str());
            rmdir(dir.c_str());
        });
        return file;
    }();
    return path;
}

StrRef Ref(const std::string &s)
{
    return StrRef(s.data(), static_cast<int>(s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    int remove = in.Byte() & 1;
    std::string key = in.Line();
    std::string value = in.Line();
    std::string file = in.Rest();
    size_t tab = key.find('\t');
    std::string port = key.substr(0, tab);
    std::string user = tab == std::string::npos ? "" : key.substr(tab + 1);

    const std::string &path = ScratchFile();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    StrBuf name(path.c_str());
    StrBuf out;
    {
        Ticket t(&name);
        (void)t.GetTicket(Ref(port), Ref(user));
    }
    {
        Ticket t(&name);
        t.List(out);
    }
    {
        Ticket t(&name);
        t.ListUser(Ref(user), out);
    }
    {
        Ticket t(&name);
        Error e;
        t.UpdateTicket(Ref(port), Ref(user), Ref(value), remove, &e);
    }
    {
        Ticket t(&name);
        (void)t.GetTicket(Ref(port), Ref(user));
    }
    return 0;
}
