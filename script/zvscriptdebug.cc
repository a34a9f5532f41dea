// zvscript::impl53::Debug: the execution trace. Each line carries a header of the time stamp,
// the process id and the script name; a script's source lines are read once per file.
#include "script/zvscriptimpl53.h"

#include "msgs/msgscript.h"
#include "support/strops.h"
#include "sys/filesys.h"
#include "sys/pathsys.h"
#include "sys/pid.h"

#include <cerrno>
#include <cstring>
#include <fstream>

zvscript::impl53::Debug::Debug() : stamp(std::make_unique<DateTimeHighPrecision>())
{
    pid << Pid().GetID();
}

zvscript::impl53::Debug::~Debug()
{
    End();
}

void zvscript::impl53::Debug::SetDebug(DEBUG t, StrBuf *scriptName, StrBuf &dir, Error *e)
{
    if (t != TRACING)
        return;
    type = TRACING;
    name.Set(scriptName ? scriptName->Text() : "");
    if (file) {
        Error ignore;
        file->Close(&ignore);
        file.reset();
    }
    std::unique_ptr<PathSys> path = PathSys::CreateUPtr();
    path->SetLocal(dir, StrRef(".zv-debug-tracing.txt"));
    file.reset(FileSys::Create(FTYPE_APPEND_TEXT));
    file->Set(*path);
    file->Open(FOM_RW, e);
    if (e->Test()) {
        file.reset();
        return;
    }
    LogHeader();
    line << "Start of script\n";
    file->Write(line.Text(), line.Length(), e);
}

void zvscript::impl53::Debug::LogHeader()
{
    stamp->Now();
    line.Clear();
    line << stamp->Seconds() << "." << stamp->Nanos() << " " << pid << " " << name << " ";
}

const std::vector<std::string> *zvscript::impl53::Debug::Lines(const std::string &path, Error *e)
{
    auto found = sources.find(path);
    if (found != sources.end())
        return &found->second;
    std::ifstream in(path);
    if (!in) {
        std::string text = "zvscript::impl53::Debug::TraceCB() could not open source file '" +
                           path + "': " + strerror(errno);
        e->Set(MsgScript::GenericFatal) << text.c_str();
        return nullptr;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return &sources.emplace(path, std::move(lines)).first->second;
}

bool zvscript::impl53::Debug::TraceCB(lua_State *L, lua_Debug *ar, Error *e)
{
    if (!file || ar->event == LUA_HOOKCOUNT)
        return true;
    if (!lua_getinfo(L, "nSl", ar))
        return true;
    // Only the script's own Lua functions: not native ones, main chunks or program modules.
    if (strcmp(ar->what, "Lua") != 0)
        return true;
    if (ar->source[0] && !strncmp(ar->source + 1, "Internal/", 9))
        return true;

    int lineNo = -1;
    switch (ar->event) {
    case LUA_HOOKCALL:
    case LUA_HOOKTAILCALL:
        lineNo = ar->linedefined;
        ++depth;
        break;
    case LUA_HOOKRET:
        lineNo = ar->lastlinedefined;
        --depth;
        break;
    case LUA_HOOKLINE:
        lineNo = ar->currentline;
        break;
    default:
        return true;
    }
    if (lineNo == -1)
        return true;

    std::string source = ar->source;
    const std::vector<std::string> *lines = nullptr;
    if (source.size() > 1 && source[0] == '@') {
        lines = Lines(source.substr(1), e);
        if (!lines)
            return false;
    }

    StrBuf out;
    if (source != lastSource) {
        LogHeader();
        out << line << (source[0] == '@' ? source.c_str() + 1 : source.c_str()) << "\n";
        lastSource = source;
    }
    LogHeader();
    char num[16];
    snprintf(num, sizeof num, "%5d ", lineNo);
    out << line << num;
    if (depth < 1)
        depth = 1;
    for (int i = 0; i < depth; ++i)
        out << ">>> ";
    out << " ";
    if (lines && lineNo >= 1 && static_cast<size_t>(lineNo) <= lines->size())
        out << (*lines)[lineNo - 1].c_str();
    else
        out << "unknown";
    out << "\n";
    file->Write(out.Text(), out.Length(), e);
    return !e->Test();
}

void zvscript::impl53::Debug::End()
{
    if (!file)
        return;
    Error e;
    LogHeader();
    line << "End of script\n\n";
    file->Write(line.Text(), line.Length(), &e);
    file->Close(&e);
    file.reset();
}
