// The script client object's ClientUser: results as Lua values in the state of the run in
// progress, input from the queued values, diffs as lines, no resolves, no progress.
#include "script/libs/zv-lua/clientuserzvlua.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "diff/diff.h"
#include "diff/diffflags.h"
#include "msgs/msgclient.h"
#include "script/libs/zv-lua/clienttransferzvlua.h"
#include "script/libs/zv-lua/specmgrzvlua.h"
#include "script/luaerror.h"
#include "script/luafunction.h"
#include "script/luaprotect.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/strdict.h"
#include "sys/filesys.h"

namespace ZVLua {

namespace {

const ErrorId noUserInput = {0x30000000, "No user-input supplied."};

constexpr char trackPrefix[] = "--- ";
constexpr int trackPrefixLength = 4;

bool HasTrackPrefix(const char *p, const char *end)
{
    // The length test comes first, so a tail shorter than the prefix is not read past its end.
    return end - p >= trackPrefixLength && !std::memcmp(p, trackPrefix, trackPrefixLength);
}

// The text kinds among the base file types: text, unicode, utf16, utf8.
bool IsTextType(int type)
{
    // The mask has bits 1, 12, 14 and 15 set, one for each text kind, and the low four bits of the
    // type choose the bit. For type 1 the shift gives 0x6801, whose lowest bit is 1; higher bits
    // of the type are ignored.
    return (0xD002 >> (type & 0xF)) & 1;
}

// Whether a tagged variable name carries an index (trailing digits and commas after a base).
bool Indexed(const StrRef &name)
{
    const char *text = name.Text();
    int start = name.Length();
    while (start > 0 &&
           ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == ','))
        --start;
    // Both parts must be there: "how1,0" stops at start 3 of 6 and is indexed, while "how" (start
    // 3 of 3) and "12" (start 0) are not. SpecMgrZVLua::SplitKey divides names by the same rule,
    // and the two have to agree.
    return start > 0 && start < name.Length();
}

bool Skipped(const StrRef &name)
{
    // SpecMgrZVLua::StrDictToHash leaves out the same three names; the lists have to stay equal,
    // or the table would depend on which way made it.
    return name == "specdef" || name == "func" || name == "specFormatted";
}

// Tagged output whose names carry no index, the common case, as a table made in one protected
// call: each name to its value, a repeated name once more under the name and "s". False when a
// name has an index (the form manager's nesting is needed) or Lua ran out of memory.
bool PushFlatRecord(StrDict *dict, lua_State *L)
{
    StrRef var, val;
    int count = 0;
    // The whole dictionary is checked before anything is pushed, so a false from here leaves the
    // Lua stack as it was. The count includes skipped names, which is harmless because it only
    // sizes the table.
    for (int i = 0; dict->GetVar(i, var, val); ++i, ++count)
        if (Indexed(var) && !Skipped(var))
            return false;
    // A Lua error inside comes back as a status instead of leaving this function. Such an error
    // may jump straight out of the lambda, so var and val live outside it and it should own
    // nothing that needs a destructor.
    int status = LuaProtect(L, 0, 1, [dict, count, &var, &val](lua_State *S) {
        lua_createtable(S, 0, count);
        for (int i = 0; dict->GetVar(i, var, val); ++i) {
            if (Skipped(var))
                continue;
            lua_pushlstring(S, var.Text(), var.Length());
            // A name that already has a value goes in under the name plus "s": two "user" entries
            // give "user" and "users". A third one finds "user" taken again and overwrites
            // "users".
            if (lua_rawget(S, -2) != LUA_TNIL) {
                lua_pop(S, 1);
                lua_pushlstring(S, var.Text(), var.Length());
                lua_pushliteral(S, "s");
                lua_concat(S, 2);
            } else {
                lua_pop(S, 1);
                lua_pushlstring(S, var.Text(), var.Length());
            }
            lua_pushlstring(S, val.Text(), val.Length());
            lua_rawset(S, -3);
        }
        return 1;
    });
    if (status != LUA_OK) {
        // A failed call leaves its error value on the stack. It is dropped so that the caller can
        // fall back on StrDictToHash from a clean height.
        lua_pop(L, 1);
        return false;
    }
    return true;
}

} // namespace

// The form manager is kept as a plain pointer and not deleted here, so it has to outlive this
// object.
ClientUserZVLua::ClientUserZVLua(SpecMgrZVLua *specMgr) : ClientUser(0, -1), specMgr(specMgr)
{
    SetTransfer(new ClientTransferZVLua);
}

ClientUserZVLua::~ClientUserZVLua() = default;

// Callbacks make their Lua values through here so that a std::exception does not travel up through
// the client code that called them. Without a state, fn is not run and its output is dropped. Only
// the first failure is kept, since later ones are often just its consequence. The stack height is
// restored on success and on a caught failure alike, so fn must store what it wants to keep.
template <class F> void ClientUserZVLua::Guarded(F &&fn)
{
    if (!state)
        return;
    int top = lua_gettop(state);
    try {
        fn(state);
    } catch (const std::bad_alloc &) {
        if (luaFailure.empty())
            luaFailure = "not enough memory";
    } catch (const std::exception &x) {
        if (luaFailure.empty())
            luaFailure = x.what();
    }
    lua_settop(state, top);
}

void ClientUserZVLua::Debug(int above, const char *text, const StrPtr *arg)
{
    // The level has to be above the threshold, so the Debug(1, ...) calls print from level 2 on.
    if (debug <= above)
        return;
    std::fputs(text, stderr);
    if (arg)
        std::fwrite(arg->Text(), 1, arg->Length(), stderr);
    std::fputc('\n', stderr);
}

void ClientUserZVLua::Reset()
{
    // Queued input and the fatal mark are left alone: input set before the command must still be
    // there when it asks, and the mark is cleared by TakeFatal.
    results.Reset();
    luaFailure.clear();
    alive = 1;
}

bool ClientUserZVLua::SetInput(lua_State *L, int index)
{
    Debug(1, "[ZV] SetInput()");
    // Made absolute first, because the pushes below would shift what a negative index refers to.
    index = lua_absindex(L, index);
    // The type is tested without conversion, so a number is queued as a number and not split as
    // text.
    if (lua_type(L, index) != LUA_TSTRING) {
        input.emplace_back(L, index);
        return true;
    }
    size_t n = 0;
    const char *text = lua_tolstring(L, index, &n);
    const char *end = text + n;
    // "a\nb\n" queues "a" and "b", with no empty entry for the final newline; "a\n\nb" queues an
    // empty string in the middle. An empty string queues nothing. The text pointer stays good
    // because the string itself remains on the stack at index.
    for (const char *p = text; p < end;) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *lineEnd = nl ? nl : end;
        LuaPushString(L, std::string_view(p, lineEnd - p));
        try {
            input.emplace_back(L, -1);
        } catch (...) {
            // The pushed line has to come off before the exception goes on, or the caller's stack
            // would be one higher. Lines queued before it stay queued.
            lua_pop(L, 1);
            throw;
        }
        lua_pop(L, 1);
        if (!nl)
            break;
        p = nl + 1;
    }
    return true;
}

void ClientUserZVLua::SetHandler(void *)
{
    Debug(1, "[ZV] SetHandler()");
}

void ClientUserZVLua::SetProgress(void *)
{
    Debug(1, "[ZV] SetProgress()");
}

void ClientUserZVLua::ProcessOutput(const char *, std::string_view text)
{
    Guarded([&](lua_State *L) { results.AddOutput(text, L); });
}

void ClientUserZVLua::ProcessOutput(const char *)
{
    // The value must already be on the stack, so callers push it inside their own Guarded call.
    // This inner one restores the height that still counts the value, and the outer one then takes
    // it off.
    Guarded([&](lua_State *L) { results.AddOutput(L, -1); });
}

void ClientUserZVLua::ProcessMessage(Error *err)
{
    Guarded([&](lua_State *L) { results.AddMessage(err, L); });
}

bool ClientUserZVLua::TakeFatal()
{
    bool seen = fatalSeen;
    fatalSeen = false;
    return seen;
}

// Messages

void ClientUserZVLua::Message(Error *err)
{
    ProcessMessage(err);
}

void ClientUserZVLua::HandleError(Error *err)
{
    ProcessMessage(err);
    // Only errors arriving here set the mark; the same id passed to Message is stored as a message
    // and nothing more.
    if (err->CheckIds(MsgClient::Fatal))
        fatalSeen = true;
}

// Output

void ClientUserZVLua::OutputBinary(const char *data, int length)
{
    ProcessOutput("outputBinary", std::string_view(data, length));
}

void ClientUserZVLua::OutputText(const char *data, int length)
{
    const char *end = data + length;
    // Text that is nothing but the prefix has no tracking line in it and goes out as ordinary
    // output.
    if (!track || length <= trackPrefixLength || !HasTrackPrefix(data, end)) {
        ProcessOutput("outputText", std::string_view(data, length));
        return;
    }
    // Tracking lines "--- text\n": each line without its prefix. An empty line shows the text
    // is not tracking output after all; the lines of the whole command so far are dropped then.
    std::vector<std::string_view> lines;
    // For "--- a\n--- b\n" the scan starts at "a", and after each newline it steps over the next
    // prefix if there is one, giving "a" and "b". After the last newline start equals end and the
    // loop stops.
    const char *start = data + trackPrefixLength;
    while (start < end) {
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', end - start));
        const char *lineEnd = nl ? nl : end;
        // A newline directly at start means an empty line, also when a prefix came just before it.
        // The whole text, prefixes included, is then given as output.
        if (nl && nl == start) {
            results.DeleteTrack();
            ProcessOutput("outputText", std::string_view(data, length));
            return;
        }
        lines.emplace_back(start, lineEnd - start);
        if (!nl)
            break;
        start = nl + 1;
        if (HasTrackPrefix(start, end))
            start += trackPrefixLength;
    }
    // Added only after the full scan, so text that turns out to be ordinary output leaves none of
    // its lines in the track list.
    for (std::string_view line : lines)
        results.AddTrack(line);
}

void ClientUserZVLua::OutputStat(StrDict *varList)
{
    StrPtr *specdef = varList->GetVar("specdef");
    StrPtr *data = varList->GetVar("data");
    StrPtr *specFormatted = varList->GetVar("specFormatted");
    Error e;
    // There are four shapes: no definition gives a flat or nested table; a definition with "data"
    // means form text to be parsed; one with "specFormatted" means the fields are already
    // variables; a definition alone is treated as plain tagged output.
    if (!specdef) {
        Guarded([&](lua_State *L) {
            // Above debug level 2 the quick way is passed over, because only the form manager's
            // insertion prints a trace of each variable.
            if (debug > 2 || !PushFlatRecord(varList, L))
                specMgr->StrDictToHash(varList, L, &e);
            ProcessOutput("outputStat");
        });
    } else {
        std::string definition(specdef->Text(), specdef->Length());
        // Stored under the running command's name, where SpecToString and StringToSpec look it up
        // when a form of that kind is converted later.
        specMgr->AddSpecDef(command.Text(), definition);
        if (data) {
            SpecDataTable parsed;
            Spec spec(specdef->Text(), "", &e);
            if (e.GetSeverity() < E_WARN)
                spec.Parse(data->Text(), &parsed, &e, 0);
            if (e.GetSeverity() >= E_WARN) {
                HandleError(&e);
                // Returning here keeps the error from being reported a second time by the check at
                // the end.
                return;
            }
            // Anything milder than a warning from parsing is dropped, so the final check sees just
            // what the table conversion reports.
            e.Clear();
            Guarded([&](lua_State *L) {
                specMgr->StrDictToSpec(parsed.Dict(), definition, L, &e);
                ProcessOutput("outputStat");
            });
        } else if (specFormatted) {
            Guarded([&](lua_State *L) {
                specMgr->StrDictToSpec(varList, definition, L, &e);
                ProcessOutput("outputStat");
            });
        } else {
            Guarded([&](lua_State *L) {
                specMgr->StrDictToHash(varList, L, &e);
                ProcessOutput("outputStat");
            });
        }
    }
    // A variable the form manager had to leave out is not lost in silence.
    if (e.GetSeverity() >= E_WARN)
        ProcessMessage(&e);
}

void ClientUserZVLua::Diff(FileSys *f1, FileSys *f2, int, char *diffFlags, Error *)
{
    // One non-text side is enough to give up on a line diff; the files are then only compared, and
    // equal files produce no output.
    if (!IsTextType(f1->type) || !IsTextType(f2->type)) {
        Error err;
        int differ = f1->Compare(f2, &err);
        if (err.GetSeverity() >= E_WARN)
            HandleError(&err);
        else if (differ)
            ProcessOutput("outputText", "(... files differ ...)");
        return;
    }

    Error err;
    // The diff runs on two separate binary handles for the same paths, freed on each way out, and
    // leaves f1 and f2 themselves to the caller.
    std::unique_ptr<FileSys> a(FileSys::Create(FTYPE_BINARY));
    std::unique_ptr<FileSys> b(FileSys::Create(FTYPE_BINARY));
    a->Set(*f1->Path());
    b->Set(*f2->Path());
    // An anonymous temporary: no name in a shared directory that someone could plant first.
    FILE *out = std::tmpfile();
    if (!out) {
        err.Sys("tmpfile", "diff");
        HandleError(&err);
        return;
    }
    DiffFlags flags(diffFlags);
    {
        ::Diff diff;
        diff.SetInput(a.get(), b.get(), flags, &err);
        if (!err.Test()) {
            diff.SetOutput(out);
            diff.DiffWithFlags(flags);
            diff.CloseOutput(&err);
        }
    }
    // Any error state means there is no diff to read back, but only a warning or worse is reported
    // to the script.
    if (err.Test()) {
        std::fclose(out);
        if (err.GetSeverity() >= E_WARN)
            HandleError(&err);
        return;
    }
    // The same stream was just written, so it has to be repositioned before it can be read.
    std::rewind(out);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline reuses and grows one buffer, which is why it is freed once, after the loop.
    while ((n = getline(&line, &cap, out)) > 0) {
        // "a\n" is read with n 2 and passed on as "a"; a last line without a newline is passed
        // whole, and a blank line becomes an empty string.
        if (line[n - 1] == '\n')
            --n;
        ProcessOutput("outputText", std::string_view(line, n));
    }
    std::free(line);
    std::fclose(out);
}

// Input

void ClientUserZVLua::InputData(StrBuf *strbuf, Error *e)
{
    Debug(1, "[ZV] InputData(). Using supplied input");
    strbuf->Clear();
    // Each request uses up one queued string or table. A value of another type, such as a number,
    // is discarded and the next one tried; when the queue runs out the request fails with
    // noUserInput.
    while (!input.empty()) {
        // Moved out before pop_front, which destroys the queue's element.
        LuaRef value = std::move(input.front());
        input.pop_front();
        int type = value.Type();
        if (type == LUA_TSTRING) {
            Guarded([&](lua_State *L) {
                value.Push(L);
                size_t n = 0;
                const char *s = lua_tolstring(L, -1, &n);
                // Set with its length, so a zero byte inside the string does not cut it short.
                strbuf->Set(s, static_cast<unsigned>(n));
            });
            return;
        }
        if (type == LUA_TTABLE) {
            StrDict *vars = GetVarList();
            if (StrPtr *specdef = vars ? vars->GetVar("specdef") : nullptr)
                specMgr->AddSpecDef(command.Text(),
                                    std::string(specdef->Text(), specdef->Length()));
            Guarded([&](lua_State *L) {
                value.Push(L);
                specMgr->SpecToString(command.Text(), L, lua_gettop(L), *strbuf, e);
            });
            return;
        }
    }
    e->Set(noUserInput);
}

void ClientUserZVLua::Prompt(const StrPtr &msg, StrBuf &rsp, int, Error *e)
{
    Debug(1, "[ZV] Prompt(): ", &msg);
    // A prompt draws on the same queue as a form request, so the script has to queue its values in
    // the order they will be asked for.
    InputData(&rsp, e);
}

void ClientUserZVLua::Finished()
{
    // Input the command did not ask for is dropped, or the next command would receive it as its
    // own.
    input.clear();
}

// Resolves and progress

MergeStatus ClientUserZVLua::Resolve(ClientMerge *, Error *)
{
    Debug(1, "[ZV] Resolve()");
    return 0;
}

MergeStatus ClientUserZVLua::Resolve(ClientResolveA *, int, Error *)
{
    Debug(1, "[ZV] Resolve(Action)");
    return 0;
}

ClientProgress *ClientUserZVLua::CreateProgress(int)
{
    Debug(1, "[ZV] CreateProgress()");
    return nullptr; // a script gives no progress object
}

int ClientUserZVLua::ProgressIndicator()
{
    Debug(1, "[ZV] ProgressIndicator()");
    return progress ? 1 : 0;
}

} // namespace ZVLua
