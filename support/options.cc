// Options: the parse of option words (short flags by the command's option string, long ones by
// the table), the queries of the parsed flags, and the table look-ups.
#include "support/options.h"

#include <cstring>
#include <vector>

#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/zvdebug.h"

namespace {

// Turns the leading option words of a command into recorded flags and leaves the remaining words
// to the caller. The parse entry points lead to Core, which reads words in order, finds the kind
// of each option and stores code, modifier and value through Record. ParseLong then checks the
// number of words left, while ParseTest skips that check and the usage text. The query methods
// read the recorded entries by code or by position, so repeated flags keep their order. Errors and
// help text both travel through the Error object.
const StrRef trueValue("true", 4);

// Comparing lengths first rules out prefixes; name may be a slice of a longer word, such as "port"
// in "port=1666", so it has no terminator of its own.
bool Named(const StrPtr &name, const char *s)
{
    return size_t(name.Length()) == strlen(s) && !strncmp(name.Text(), s, size_t(name.Length()));
}

bool NonNegative(const StrPtr &v)
{
    // The length test comes first so that an empty value is refused.
    return v.Length() && v.IsNumeric() && v.Atoi64() >= 0;
}

// The kind character that follows a flag letter in an option string, 0 for a plain flag; -1 when
// the letter is not there.
int KindOf(const char *opts, char c)
{
    // Kind characters are skipped so they cannot match as letters. With "ac:m#", a gives 0, c
    // gives ':', m gives '#' and x gives -1.
    for (const char *p = opts; *p; p++) {
        if (strchr(":#$+.", *p))
            continue;
        if (*p == c)
            return p[1] && strchr(":#$+.", p[1]) ? p[1] : 0;
    }
    return -1;
}

// The char ** overloads use this to share the StrPtr parser; the vector must live as long as the
// parse walks it.
std::vector<StrRef> Wrap(int argc, char **argv)
{
    std::vector<StrRef> words;
    for (int i = 0; i < argc; i++)
        words.emplace_back(argv[i]);
    return words;
}

} // namespace

Options::Options(const Options &other) : optc(other.optc)
{
    // Entries from optc on hold nothing recorded and are not copied.
    for (int i = 0; i < optc; i++) {
        flags[i] = other.flags[i];
        flags2[i] = other.flags2[i];
        vals[i] = other.vals[i];
    }
}

void Options::Usage(const ErrorId *usage, Error *e)
{
    // Null in the test parse, which then reports the error without usage text.
    if (usage)
        e->Set(*usage);
}

bool Options::Room(Error *e)
{
    if (optc < maxOptions)
        return true;
    e->Set(MsgSupp::TooMany);
    return false;
}

bool Options::Record(int code, char modifier, const StrRef &value, Error *e)
{
    if (!Room(e))
        return false;
    // The three arrays run in parallel: one index describes one flag.
    flags[optc] = code;
    flags2[optc] = modifier;
    vals[optc] = value;
    ++optc;
    return true;
}

// A null usage is the test parse: every word beginning with '-' is looked at, nothing else.
// False when the parse stopped at an error or explained itself.
bool Options::Core(int &argc, StrPtr *&argv, const char *opts, const int *longOpts,
                   const ErrorId *usage, Error *e)
{
    bool test = !usage, explain = false, done = false;
    while (argc > 0 && !done) {
        const StrPtr &word = argv[0];
        const char *w = word.Text();
        // A lone "-" counts as an argument, not an option. The normal parse stops at the first
        // argument, so options after it are left alone, while the test parse steps over it.
        if (w[0] != '-' || word == "-") {
            if (!test)
                break;
            --argc, ++argv;
            continue;
        }
        if (w[1] == '-') {
            const char *eq = strchr(w + 2, '=');
            // For "--port=1666" the name length is 4 and the value length 11 - 4 - 3 = 4. Messages
            // show the name with one dash, "-port".
            int nameLen = eq ? int(eq - (w + 2)) : word.Length() - 2;
            StrRef name(w + 2, nameLen);
            StrRef dashed(w + 1, nameLen + 1);
            // Consumed without being recorded; the option after it is then explained instead of
            // parsed. A second one is looked up like other long names.
            if (!test && !explain && Named(name, "explain")) {
                explain = true;
                --argc, ++argv;
                continue;
            }
            const OptionInfo *row = nullptr;
            // Only options the command lists are accepted, so a null list refuses them. A listed
            // code without a table row is passed over.
            for (const int *c = longOpts; c && *c && !row; c++) {
                int i = FindCode(*c, nullptr);
                if (i >= 0 && Named(name, list[i].name))
                    row = &list[i];
            }
            if (!row) {
                e->Set(MsgSupp::Invalid) << dashed;
                Usage(usage, e);
                return false;
            }
            // Help goes out through e and the parse ends with false, so the caller does not go on
            // to run the command.
            if (explain) {
                Usage(usage, e);
                if (row->help)
                    e->Set(*row->help);
                return false;
            }
            // The count is checked before the value is looked for.
            if (!Room(e))
                return false;
            StrRef value = trueValue;
            switch (row->valueType) {
            case ':':
            case '#':
            case '$':
                // A value after '=' wins; otherwise the next word is taken, even when it begins
                // with '-'. The step at the end of the branch then passes the value itself.
                if (eq) {
                    value = StrRef(eq + 1, word.Length() - nameLen - 3);
                } else if (argc > 1) {
                    --argc, ++argv;
                    value = argv[0];
                } else {
                    e->Set(MsgSupp::NeedsArg) << dashed;
                    Usage(usage, e);
                    return false;
                }
                if (row->valueType == '#' && !NonNegative(value)) {
                    e->Set(MsgSupp::NeedsNonNegArg) << dashed;
                    Usage(usage, e);
                    return false;
                }
                // This kind ends option parsing: the words after its value stay as arguments, even
                // those with a dash.
                done = row->valueType == '$';
                break;
            case '?':
                // The value is optional and must be attached with '='. The next word is not taken,
                // and without '=' a null value is recorded.
                value = eq ? StrRef(eq + 1, word.Length() - nameLen - 3) : StrRef::null;
                break;
            default:
                if (eq) {
                    e->Set(MsgSupp::ExtraArg);
                    Usage(usage, e);
                    return false;
                }
            }
            // An option with a letter is recorded under it, so queries by letter find both
            // spellings.
            if (!Record(row->shortForm ? row->shortForm : row->optionCode, 0, value, e))
                return false;
            --argc, ++argv;
            continue;
        }
        // One word may hold several flags: "-ab" records a and then b, unless a takes a value.
        for (const char *p = w + 1; *p;) {
            char c = *p++;
            int kind = KindOf(opts, c);
            if (kind < 0) {
                // Names the rest of the word from the bad letter on: "-axb" with x unknown reports
                // "xb".
                e->Set(MsgSupp::Invalid) << StrRef(p - 1, int(word.End() - (p - 1)));
                Usage(usage, e);
                return false;
            }
            if (explain) {
                Usage(usage, e);
                // The help text belongs to the long form, so the letter is traced to its row;
                // without one, just the usage appears.
                for (const int *lc = longOpts; lc && *lc; lc++) {
                    int i = FindCode(*lc, nullptr);
                    if (i >= 0 && list[i].shortForm == c) {
                        if (list[i].help)
                            e->Set(*list[i].help);
                        break;
                    }
                }
                return false;
            }
            if (!Room(e))
                return false;
            StrRef letter(p - 1, 1);
            char modifier = 0;
            StrRef value = trueValue;
            // The next character is the modifier, and a value must follow as well: "-dx7" and "-dx
            // 7" both give d, modifier x, value 7.
            if (kind == '+') {
                if (!*p) {
                    e->Set(MsgSupp::Needs2Arg) << letter;
                    Usage(usage, e);
                    return false;
                }
                modifier = *p++;
            }
            // The value is the rest of the word, possibly empty; the next word is left alone.
            if (kind == '.') {
                value = StrRef(p, int(word.End() - p));
                p = word.End();
            } else if (kind) {
                if (*p) {
                    value = StrRef(p, int(word.End() - p));
                } else if (argc > 1) {
                    --argc, ++argv;
                    value = argv[0];
                } else {
                    e->Set(MsgSupp::NeedsArg) << letter;
                    Usage(usage, e);
                    return false;
                }
                if (kind == '#' && !NonNegative(value)) {
                    e->Set(MsgSupp::NeedsNonNegArg) << letter;
                    Usage(usage, e);
                    return false;
                }
                done = kind == '$';
                // Ends the letter loop, since the rest of the word has been used as the value or
                // was empty.
                p = "";
            }
            if (!Record(c, modifier, value, e))
                return false;
        }
        --argc, ++argv;
    }
    // No option followed the request, so the help of the listed long options is given.
    if (explain) {
        Usage(usage, e);
        for (const int *c = longOpts; c && *c; c++) {
            int i = FindCode(*c, nullptr);
            if (i >= 0 && list[i].help)
                e->Set(*list[i].help);
        }
        return false;
    }
    return true;
}

void Options::ParseLong(int &argc, StrPtr *&argv, const char *opts, const int *longOpts, int flag,
                        const ErrorId &usage, Error *e)
{
    // On failure argc and argv stay where the parse stopped, and the count is not checked.
    if (!Core(argc, argv, opts, longOpts, &usage, e))
        return;
    int n = argc;
    // Each count has its own bit, so OPT_NONE | OPT_TWO accepts 0 or 2 words but not 1.
    if ((n == 0 && (flag & OPT_NONE)) || (n == 1 && (flag & OPT_ONE)) ||
        (n == 2 && (flag & OPT_TWO)) || (n == 3 && (flag & OPT_THREE)) ||
        (n >= 4 && (flag & OPT_MORE)))
        return;
    // The caller gets a count of 1 with a null argv and must test argv before reading a word.
    if (n == 0 && (flag & OPT_MAKEONE)) {
        argc = 1;
        argv = nullptr;
        return;
    }
    // If no words would have been fine, there are too many; otherwise the count is simply wrong.
    e->Set(flag & OPT_NONE ? MsgSupp::ExtraArg : MsgSupp::WrongArg);
    e->Set(usage);
}

void Options::ParseLong(int &argc, char **&argv, const char *opts, const int *longOpts, int flag,
                        const ErrorId &usage, Error *e)
{
    std::vector<StrRef> words = Wrap(argc, argv);
    StrPtr *first = words.data(), *p = first;
    int n = argc;
    ParseLong(n, p, opts, longOpts, flag, usage, e);
    if (!p) {
        argc = 1;
        argv = nullptr;
        return;
    }
    // p moved past the words used, values included, so argv moves by the same number.
    argv += p - first;
    argc = n;
}

void Options::Parse(int &argc, StrPtr *&argv, const char *opts, int flag, const ErrorId &usage,
                    Error *e)
{
    ParseLong(argc, argv, opts, nullptr, flag, usage, e);
}

void Options::Parse(int &argc, char **&argv, const char *opts, int flag, const ErrorId &usage,
                    Error *e)
{
    ParseLong(argc, argv, opts, nullptr, flag, usage, e);
}

void Options::ParseTest(int argc, StrPtr *argv, const char *opts, const int *longOpts, Error *e)
{
    // argc and argv are copies, so the caller's own position does not change; the result shows in
    // e and the recorded flags.
    Core(argc, argv, opts, longOpts, nullptr, e);
}

void Options::ParseTest(int argc, char **argv, const char *opts, const int *longOpts, Error *e)
{
    std::vector<StrRef> words = Wrap(argc, argv);
    StrPtr *p = words.data();
    Core(argc, p, opts, longOpts, nullptr, e);
}

StrPtr *Options::GetValue(int code, char modifier, int n)
{
    for (int i = 0; i < optc; i++)
        if (flags[i] == code && flags2[i] == modifier && n-- == 0)
            return &vals[i];
    return nullptr;
}

void Options::Discard(int code, char modifier, int n)
{
    for (int i = 0; i < optc; i++) {
        if (flags[i] != code || flags2[i] != modifier || n-- != 0)
            continue;
        // Closes the gap and keeps the order. Later positions drop by one, so a pointer from
        // GetValue may then show another flag's value.
        for (int j = i + 1; j < optc; j++) {
            flags[j - 1] = flags[j];
            flags2[j - 1] = flags2[j];
            vals[j - 1] = vals[j];
        }
        --optc;
        return;
    }
}

// Appends without clearing, so callers pass an empty buffer.
void Options::FlagName(int i, StrBuf &name) const
{
    // A long option without a letter is known by its name, so that it reads --name.
    int row = flags[i] > 0xFF ? FindCode(flags[i], nullptr) : -1;
    if (row >= 0)
        name << "-" << list[row].name;
    else
        name.Extend(static_cast<char>(flags[i]));
    name.NulTerminate();
}

void Options::GetOptionName(int i, StrBuf &name) const
{
    name.Clear();
    if (!HasOption(i))
        return;
    FlagName(i, name);
    // Letter and modifier join as typed: d with modifier x reads "dx".
    if (flags2[i])
        name.Extend(flags2[i]);
    name.NulTerminate();
}

void Options::GetOptionValue(int i, StrBuf &value) const
{
    value.Clear();
    if (HasOption(i))
        value.Set(vals[i]);
}

bool Options::FormatOption(int i, StrBuf &out) const
{
    if (!HasOption(i))
        return false;
    StrBuf name;
    GetOptionName(i, name);
    // A flag without a value of its own shows the default, as in "-a true".
    out << "-" << name << " " << vals[i];
    return true;
}

bool Options::FormatOption(int i, Error *e) const
{
    if (!HasOption(i))
        return false;
    StrBuf name;
    FlagName(i, name);
    // Makes the modifier a C string, empty when there is none.
    char modifier[2] = {flags2[i], 0};
    e->Set(MsgSupp::OptionData) << name << modifier << vals[i];
    return true;
}

int Options::FindCode(int code, Error *e)
{
    // The table ends at a row with a null name. The result is a row index, not a code.
    for (int i = 0; list[i].name; i++)
        if (list[i].optionCode == code)
            return i;
    if (e)
        e->Set(MsgSupp::CodeNotFound) << code;
    return -1;
}

int Options::GetShortForm(int index, Error *e)
{
    // Unlike FindCode, this reports through e without testing it, so e must not be null.
    if (index < 0 || index > listCount) {
        e->Set(MsgSupp::BadListIndex) << index;
        return -1;
    }
    return list[index].shortForm;
}

const char *Options::GetLongForm(int index, Error *e)
{
    if (index < 0 || index > listCount) {
        e->Set(MsgSupp::BadListIndex) << index;
        return nullptr;
    }
    return list[index].name;
}

void Options::Dump(StrBuf *out) const
{
    StrBuf text;
    // Codes print as numbers: c with value 12 gives "Flag 99 Flags2 0 Val 12".
    for (int i = 0; i < optc; i++)
        text << "Flag " << flags[i] << " Flags2 " << int(flags2[i]) << " Val " << vals[i] << "\n";
    if (out)
        out->Append(&text);
    else
        zvdebug.printf("%s", text.Text());
}
