// zvscript::impl53: the Lua 5.3 interpreter behind a zvscript: the state with the counting
// allocator and the count hook, the changed standard library, the bindings and the trace.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "script/zvscript.h"
#include "support/datetime.h"
#include "support/strbuf.h"

class FileSys;

class zvscript::impl53 : public zvscript::impl
{
public:
    // The execution trace: one line per call, line and return of the script's own Lua
    // functions, written to ".zv-debug-tracing.txt" in a chosen directory.
    class Debug
    {
    public:
        Debug();
        ~Debug();

        Debug(const Debug &) = delete;
        Debug &operator=(const Debug &) = delete;

        bool On() const { return type == TRACING; }
        void SetDebug(DEBUG t, StrBuf *scriptName, StrBuf &dir, Error *e);
        // One hook event; false, with e set, when the trace could not be written or a source
        // file could not be read.
        bool TraceCB(lua_State *L, lua_Debug *ar, Error *e);
        // Writes the end of the trace and closes it, when one is open.
        void End();

    private:
        void LogHeader();
        const std::vector<std::string> *Lines(const std::string &path, Error *e);

        DEBUG type = NONE;
        StrBuf line;
        StrBuf pid;
        StrBuf name;
        std::unique_ptr<DateTimeHighPrecision> stamp;
        std::unique_ptr<FileSys> file;
        int depth = 0;
        std::string lastSource;
        std::map<std::string, std::vector<std::string>> sources;
    };

    impl53(zvscript &owner, Error *e);
    ~impl53() override;

    bool SupportsDebugType(DEBUG t) const override { return t == NONE || t == TRACING; }
    void SetDebug(DEBUG t, StrBuf *name, StrBuf &dir, Error *e) override;
    bool doFile(const char *path, Error *e) override { return doCode(path, true, e); }
    bool doStr(const char *code, Error *e) override { return doCode(code, false, e); }
    std::any doScriptFn(const char *name, Error *e) override;
    bool fnExists(const char *name) override;
    const char *getImplName() const override { return implName; }
    const char *getImplVersion() const override { return implVersion; }
    int os_execute(void *state) override;
    int timeBreakCb(void *) override { return 0; }
    int debugCb(void *state, void *ar) override;
    void SetRealError(const Error *err) override;
    lua_State *getState() override { return L; }

    // What the last os.execute came to, for its Lua side to report.
    struct ExecOutcome
    {
        enum Kind
        {
            NoCommand,
            Exited,
            Signalled,
            Failed,   // could not start; text holds why
            TimeLimit // stopped at the time limit
        } kind = NoCommand;
        int code = 0;
        std::string text;
    };
    const ExecOutcome &LastExec() const { return lastExec; }
    // Records os.exit's error as the real error.
    void RecordOsExit();

    void doBindings(Error *e);
    // For native code that waits (a child process, a transfer): when the time limit is reached,
    // records it, stops the run on S and everywhere, and answers true.
    bool StopAtTimeLimit(lua_State *S, const char *where);

    // The allocation function of the state; ud is the zvscript.
    static void *Allocator(void *ud, void *ptr, size_t osize, size_t nsize);
    // The limits' say on a growth from old to nsize bytes: false refuses it (and records why).
    static bool Admit(zvscript *scr, size_t old, size_t nsize);

private:
    bool doCode(const char *text, bool isFile, Error *e);
    // The status of a finished run: an error when a limit stopped it.
    int Outcome(int status);
    // Copies a recorded error to e and clears it; false when none is recorded.
    bool TakeRealError(Error *e, bool keepOsExit);
    void AddLimitError(const char *where);
    // Makes every instruction of the running thread and the main thread raise the hook error.
    void StopEverywhere(lua_State *S);
    void OpenLibraries(Error *e);

    ExecOutcome lastExec;
    Debug debug;
    int hookCount = 32768;
    Error realError;
    Error stopReason; // what stopped the run, for every later run
    lua_State *L = nullptr;
    const char *implName = "Lua";
    const char *implVersion = "5.3.6";
};
