// ErrorLog. The log file is opened, appended to and closed around every write; the streams are
// written under an exclusive flock on their descriptors.
#include "sys/errorlog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error.h"
#include "support/fatalfault.h"
#include "sys/lockfile.h"

Error AssertError;
ErrorLog AssertLog;

namespace {

struct AssertLogSetup
{
    AssertLogSetup()
    {
        AssertLog.init();
        FatalFault::SetHandler([](const Error *e) { AssertLog.Abort(e); });
    }
} assertLogSetup;

bool WriteAll(int fd, const char *p, size_t len)
{
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The parent directories of path, made as needed.
bool MakeParents(const char *path)
{
    std::string p(path);
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string dir = p.substr(0, i);
        if (mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST)
            return false;
    }
    return true;
}

int OpenAppend(const char *path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

void LockedWrite(FILE *stream, const StrPtr &text)
{
    int fd = fileno(stream);
    lockFile(fd, LOCKF_EX);
    std::fputs(text.Text(), stream);
    std::fflush(stream);
    lockFile(fd, LOCKF_UN);
}

} // namespace

ErrorLog::ErrorLog(const ErrorLog *from) : errorTag(from->errorTag), logType(from->logType)
{
    if (from->logType == LOG_FILE && from->hasLogFile) {
        logPath.Set(from->logPath);
        hasLogFile = true;
    }
}

void ErrorLog::init()
{
    logType = LOG_STDERR;
    errorTag.Set("Error");
    hasLogFile = false;
    logPath.Clear();
}

const char *ErrorLog::GetTag() const
{
    return !errorTag.Length() || errorTag == "Error" ? nullptr : errorTag.Text();
}

void ErrorLog::SetLog(const char *name)
{
    static const struct
    {
        const char *name;
        int type;
    } streams[] = {{"syslog", LOG_SYSLOG}, {"stdout", LOG_STDOUT}, {"stderr", LOG_STDERR}};
    for (const auto &s : streams) {
        if (!std::strcmp(name, s.name)) {
            logType = s.type;
            hasLogFile = false;
            logPath.Clear();
            return;
        }
    }
    // A path: later writes try it whether or not it opens now.
    logPath.Set(name);
    hasLogFile = true;
    int fd = MakeParents(name) ? OpenAppend(name) : -1;
    if (fd < 0 || close(fd) < 0) {
        Error e;
        e.Sys("open", name);
        AssertLog.Report(&e, REPORT_HEADER | REPORT_HOOK);
        return;
    }
    logType = LOG_FILE;
}

void ErrorLog::Report(const Error *e, int flags)
{
    if (e->GetSeverity() == E_EMPTY)
        return;
    // Only the tag: the output chosen with SetLog stays.
    if (!errorTag.Length())
        errorTag.Set("Error");
    StrBuf text;
    if (flags & REPORT_HEADER)
        text << errorTag << " " << e->FmtSeverity() << ":\n";
    StrBuf body;
    e->Fmt(body, EF_NEWLINE | ((flags & REPORT_HEADER) ? EF_INDENT : 0));
    text << body;
    LogWrite(text, flags & REPORT_STDERR);
    if ((flags & REPORT_HOOK) && hook)
        hook(hookContext, const_cast<Error *>(e));
}

void ErrorLog::Abort(const Error *e)
{
    if (!e->Test())
        return;
    Report(e, REPORT_HEADER | REPORT_HOOK | REPORT_STDERR);
    std::exit(-1);
}

void ErrorLog::LogWrite(const StrPtr &text, int flag)
{
    if (hasLogFile) {
        Error e;
        int fd = OpenAppend(logPath.Text());
        if (fd < 0) {
            e.Sys("open", logPath.Text());
        } else {
            // One exclusive lock per message keeps writers sharing the file whole.
            lockFile(fd, LOCKF_EX);
            if (!WriteAll(fd, text.Text(), static_cast<size_t>(text.Length())))
                e.Sys("write", logPath.Text());
            if (close(fd) < 0 && !e.Test())
                e.Sys("close", logPath.Text());
        }
        if (e.Test()) {
            ErrorLog failed;
            failed.init();
            if (errorTag.Length())
                failed.errorTag.Set(errorTag);
            failed.Report(&e, REPORT_HEADER | REPORT_HOOK);
        }
        if (!flag)
            return;
    }
    if (logType != LOG_STDOUT && logType != LOG_STDERR && !flag)
        return;
    LockedWrite(logType == LOG_STDOUT ? stdout : stderr, text);
    if (logType == LOG_STDOUT && flag && !(isatty(1) && isatty(2)))
        LockedWrite(stderr, text);
}

void ErrorLog::StdioWrite(const StrPtr &text, int toStderr)
{
    LockedWrite(toStderr ? stderr : stdout, text);
}

void ErrorLog::Rename(const char *newPath, Error *e)
{
    if (!hasLogFile)
        return;
    if (rename(logPath.Text(), newPath) < 0)
        e->Sys("rename", newPath);
}

long long ErrorLog::Size()
{
    if (!hasLogFile)
        return 0;
    int fd = open(logPath.Text(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st
    {
    };
    long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    close(fd);
    return size;
}
