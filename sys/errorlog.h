// ErrorLog: formatted errors and plain text to standard error, standard output or a log file,
// one whole message at a time under a lock on the output so that writers do not interleave.
// Debug output can be routed here (ZVDebugSink). Leans on Error, lockFile and the append-only
// text files of FileSys.
#pragma once

#include "support/strbuf.h"
#include "support/zvdebug.h"

#include <memory>

class Error;
class FileSys;

class ErrorLog : public ZVDebugSink
{
public:
    using Hook = void (*)(void *context, Error *e);

    enum LogType
    {
        LOG_FILE = 0,
        LOG_STDOUT = 1,
        LOG_STDERR = 2,
        LOG_SYSLOG = 3,
    };

    // Report flags.
    enum
    {
        REPORT_HEADER = 1, // tag, severity word and tab-indented text
        REPORT_HOOK = 2,
        REPORT_STDERR = 4, // a copy on standard error as well
    };

    ErrorLog();
    explicit ErrorLog(const ErrorLog *from);
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;
    ~ErrorLog() override;

    void init();
    void SetTag(const char *tag) { errorTag.Set(tag); }
    // "syslog", "stdout", "stderr", or the path of a log file.
    void SetLog(const char *name);
    void SetHook(void *context, Hook fn)
    {
        hookContext = context;
        hook = fn;
    }

    void Report(const Error *e, int flags = REPORT_HEADER | REPORT_HOOK);
    void ReportAbort(const Error *e) { Report(e, REPORT_HEADER | REPORT_HOOK | REPORT_STDERR); }
    // Reports a set Error and ends the process.
    void Abort(const Error *e);

    void LogWrite(const StrPtr &text, int flag) override;
    ZVDebugSink *CloneSink() const override { return new ErrorLog(this); }
    void StdioWrite(const StrPtr &text, int toStderr);

    // Rotates the log file to newPath, leaving it read-only there (a copy and truncation when
    // it cannot be renamed); the next write starts a new file at the configured path.
    void Rename(const char *newPath, Error *e);
    long long Size();
    const char *Name() const;
    // Null when the tag is the default one.
    const char *GetTag() const;
    int GetLogType() const { return logType; }

    void SysLog(const Error *, int, const char *, const char *) {}
    void EnableCritSec() {}

private:
    void OpenLogFile(const StrPtr &path);

    StrBuf errorTag;
    int logType = LOG_STDERR;
    std::unique_ptr<FileSys> logFile; // an append-only text file
    Hook hook = nullptr;
    void *hookContext = nullptr;
};

// Reports that have no caller to go back to.
extern Error AssertError;
extern ErrorLog AssertLog;
