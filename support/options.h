// Options: the flags and values of a command's leading option words, parsed against the command's
// flag letters and the system-wide long-option table (optionslist.cc). Values point into the
// argument words, which must outlive the Options. Leans on StrRef and Error.
#pragma once

#include "support/strref.h"

class Error;
class StrBuf;
struct ErrorId;

class Options
{
public:
    // What may remain after the options.
    enum
    {
        OPT_ONE = 0x01,
        OPT_TWO = 0x02,
        OPT_THREE = 0x04,
        OPT_MORE = 0x08,
        OPT_NONE = 0x10,
        OPT_MAKEONE = 0x20, // none, and the parse leaves a count of 1 and a null word pointer
    };

    struct OptionInfo
    {
        const char *name;
        int optionCode;
        int shortForm;
        int valueType; // 0 flag, ':', '#', '?', '$'
        const ErrorId *help;
    };
    // The long options, in their fixed order, ending with a row with a null name.
    static const OptionInfo list[];
    static constexpr int listCount = 418;
    static constexpr int maxOptions = 256;

    Options() = default;
    Options(const Options &other);
    Options &operator=(const Options &) = delete;

    void Parse(int &argc, StrPtr *&argv, const char *opts, int flag, const ErrorId &usage,
               Error *e);
    void Parse(int &argc, char **&argv, const char *opts, int flag, const ErrorId &usage, Error *e);
    // longOpts: table codes, 0-terminated.
    void ParseLong(int &argc, StrPtr *&argv, const char *opts, const int *longOpts, int flag,
                   const ErrorId &usage, Error *e);
    void ParseLong(int &argc, char **&argv, const char *opts, const int *longOpts, int flag,
                   const ErrorId &usage, Error *e);
    // Every word that begins with '-', wherever it stands; the words are left as they are.
    void ParseTest(int argc, StrPtr *argv, const char *opts, const int *longOpts, Error *e);
    void ParseTest(int argc, char **argv, const char *opts, const int *longOpts, Error *e);

    // The n-th value of that flag and modifier (0 for none), or null.
    StrPtr *GetValue(int code, char modifier, int n);
    StrPtr *operator[](int code) { return GetValue(code, 0, 0); }
    void Discard(int code, char modifier, int n);

    int HasOption(int i) const { return i >= 0 && i < optc; }
    void GetOptionName(int i, StrBuf &name) const;
    void GetOptionValue(int i, StrBuf &value) const;
    bool FormatOption(int i, StrBuf &out) const;
    bool FormatOption(int i, Error *e) const;

    static int FindCode(int code, Error *e);
    static int GetShortForm(int index, Error *e);
    static const char *GetLongForm(int index, Error *e);

    void Dump(StrBuf *out = nullptr) const;

private:
    // False, with MsgSupp::TooMany, when every slot is taken.
    bool Room(Error *e);
    bool Record(int code, char modifier, const StrRef &value, Error *e);
    bool Core(int &argc, StrPtr *&argv, const char *opts, const int *longOpts, const ErrorId *usage,
              Error *e);
    static void Usage(const ErrorId *usage, Error *e);
    void FlagName(int i, StrBuf &name) const;

    int optc = 0;
    int flags[maxOptions];
    char flags2[maxOptions];
    StrRef vals[maxOptions];
};
