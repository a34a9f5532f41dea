// Command options from a user's command line: the first byte picks one of a few fixed option
// strings and what may remain after the options; each following line is one word. The words are
// parsed, test-parsed, and every parsed flag read back and formatted. Leans on Options.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "msgs/errorid.h"
#include "msgs/msgsubsystem.h"
#include "support/error.h"
#include "support/options.h"
#include "support/strbuf.h"
#include "support/strref.h"

namespace {

const ErrorId Usage = {ErrorOf(ES_SUPP, 1000, E_FAILED, 1, 0), "Usage: cmd [ -y -i fp ] host"};

struct Command
{
    const char *opts;
    int flag;
};

const Command Commands[] = {
    {"hyndflri:", Options::OPT_ONE},
    {"e$xy", Options::OPT_MORE},
    {"m#c:u:p:a", Options::OPT_NONE | Options::OPT_ONE | Options::OPT_TWO},
    {"qI?s:z", Options::OPT_MAKEONE},
    {"am#c:e$I?", Options::OPT_THREE | Options::OPT_MORE},
};

// Long options of every value kind: --max, --client (two forms), --progress, --zip, --run,
// --port, --user.
const int LongOpts[] = {109, 1002, 1006, 1018, 2130, 2076, 112, 117, 0};

constexpr size_t MaxWords = 40;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const Command &cmd = Commands[in.Byte() % (sizeof Commands / sizeof Commands[0])];
    std::vector<std::string> words;
    while (!in.Empty() && words.size() < MaxWords)
        words.push_back(in.Line());
    // The parsed values point into the words, which stay put from here on.
    std::vector<StrRef> refs;
    for (const std::string &w : words)
        refs.emplace_back(w.data(), static_cast<int>(w.size()));

    Options opts;
    Error e;
    int argc = static_cast<int>(refs.size());
    StrPtr *argv = refs.data();
    opts.ParseLong(argc, argv, cmd.opts, LongOpts, cmd.flag, Usage, &e);

    StrBuf text;
    for (int i = 0; opts.HasOption(i); ++i) {
        opts.GetOptionName(i, text);
        opts.GetOptionValue(i, text);
        opts.FormatOption(i, text);
    }
    for (const char *c = cmd.opts; *c; ++c)
        for (char modifier : {'\0', 'd', 'x'})
            for (int n = 0; n < 3; ++n)
                (void)opts.GetValue(*c, modifier, n);
    for (const int *code = LongOpts; *code; ++code)
        (void)opts.GetValue(*code, 0, 0);
    opts.Dump(&text);
    Options copy(opts);
    (void)copy[static_cast<int>('m')];

    Options test;
    Error te;
    test.ParseTest(static_cast<int>(refs.size()), refs.data(), cmd.opts, LongOpts, &te);
    return 0;
}
