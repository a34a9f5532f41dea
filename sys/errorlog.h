// ErrorLog: formatted errors and plain text to standard error, standard output or a log file,
// one whole message at a time under a lock on the output so that writers do not interleave.
// Debug output can be routed here (ZVDebugSink). Leans on Error, lockFile and POSIX files.
#pragma once

#include "support/strbuf.h"
#include "support/zvdebug.h"

class Error;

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

    ErrorLog() = default;
    explicit ErrorLog(const ErrorLog *from);
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;
    ~ErrorLog() override = default;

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

    void Rename(const char *newPath, Error *e);
    long long Size();
    const char *Name() const { return hasLogFile ? logPath.Text() : nullptr; }
    // Null when the tag is the default one.
    const char *GetTag() const;
    int GetLogType() const { return logType; }

    void SysLog(const Error *, int, const char *, const char *) {}
    void EnableCritSec() {}

private:
    StrBuf errorTag;
    int logType = LOG_STDERR;
    StrBuf logPath;
    bool hasLogFile = false;
    Hook hook = nullptr;
    void *hookContext = nullptr;
};

// Reports that have no caller to go back to.
extern Error AssertError;
extern ErrorLog AssertLog;
