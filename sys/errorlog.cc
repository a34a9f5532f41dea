// ErrorLog. The log file, an append-only text file, is opened, appended to and closed around
// every write; the streams are written under an exclusive flock on their descriptors.
#include "sys/errorlog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/error.h"
#include "support/fatalfault.h"
#include "sys/filesys.h"
#include "sys/lockfile.h"

Error AssertError;
ErrorLog AssertLog;

namespace {

// Runs during static initialization. Objects in one source file are built in order of definition,
// so this one must stay below AssertLog, which it uses.
struct AssertLogSetup
{
    AssertLogSetup()
    {
        AssertLog.init();
        FatalFault::SetHandler([](const Error *e) { AssertLog.Abort(e); });
    }
} assertLogSetup;

// The flush has to come before the unlock; otherwise buffered text could leave the process after
// the lock is gone and mix with another writer's message.
void LockedWrite(FILE *stream, const StrPtr &text)
{
    int fd = fileno(stream);
    lockFile(fd, LOCKF_EX);
    std::fputs(text.Text(), stream);
    std::fflush(stream);
    lockFile(fd, LOCKF_UN);
}

} // namespace

ErrorLog::ErrorLog() = default;

// Takes over tag, output type and path, with a file object of its own. The hook is not copied.
ErrorLog::ErrorLog(const ErrorLog *from) : errorTag(from->errorTag), logType(from->logType)
{
    if (from->logType == LOG_FILE && from->logFile)
        OpenLogFile(*from->logFile->Path());
}

ErrorLog::~ErrorLog() = default;

void ErrorLog::OpenLogFile(const StrPtr &path)
{
    logFile.reset(FileSys::Create(FTYPE_APPEND_TEXT));
    logFile->Set(path);
    logFile->perms = FPERM_READWRITE;
}

const char *ErrorLog::Name() const
{
    return logFile ? logFile->Path()->Text() : nullptr;
}

// Returns to standard error and the default tag, and drops the log file. An installed hook stays.
void ErrorLog::init()
{
    logType = LOG_STDERR;
    errorTag.Set("Error");
    logFile.reset();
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
            logFile.reset();
            return;
        }
    }
    // A path: later writes try it whether or not it opens now.
    OpenLogFile(StrRef(name));
    Error e;
    logFile->MkDir(*logFile->Path(), &e);
    if (!e.Test()) {
        logFile->Open(FOM_WRITE, &e);
        logFile->Close(&e);
    }
    // On failure logType keeps its old value, but logFile remains set, and that is what LogWrite
    // checks first. A clone, however, takes over the file only when logType is LOG_FILE.
    if (e.Test()) {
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
    // The hook runs after the text is written and gets the caller's own Error, not a copy.
    if ((flags & REPORT_HOOK) && hook)
        hook(hookContext, const_cast<Error *>(e));
}

// Returns normally when e holds no error, so callers may pass one unconditionally. Otherwise the
// process ends through exit, which runs static destructors, and the parent sees status 255.
void ErrorLog::Abort(const Error *e)
{
    if (!e->Test())
        return;
    Report(e, REPORT_HEADER | REPORT_HOOK | REPORT_STDERR);
    std::exit(-1);
}

void ErrorLog::LogWrite(const StrPtr &text, int flag)
{
    if (logFile) {
        // The append file locks around each write, so writers sharing it keep messages whole
        // and follow a rotation made by another process.
        Error e;
        logFile->Open(FOM_WRITE, &e);
        if (!e.Test())
            logFile->Write(text.Text(), text.Length(), &e);
        logFile->Close(&e);
        if (e.Test()) {
            // A write failure is reported through a fresh log on standard error; reporting it
            // through this one would try the same file again and recurse.
            ErrorLog failed;
            failed.init();
            if (errorTag.Length())
                failed.errorTag.Set(errorTag);
            failed.Report(&e, REPORT_HEADER | REPORT_HOOK);
        }
        // The file has the message; going on is only for the extra copy on standard error.
        if (!flag)
            return;
    }
    // With LOG_SYSLOG nothing is printed unless flag asks for the copy on standard error.
    if (logType != LOG_STDOUT && logType != LOG_STDERR && !flag)
        return;
    LockedWrite(logType == LOG_STDOUT ? stdout : stderr, text);
    // The copy is left out when both streams are terminals, where the same message would normally
    // show up twice. With standard output sent to a file, it is written to both.
    if (logType == LOG_STDOUT && flag && !(isatty(1) && isatty(2)))
        LockedWrite(stderr, text);
}

// Ignores the log file and the chosen output type.
void ErrorLog::StdioWrite(const StrPtr &text, int toStderr)
{
    LockedWrite(toStderr ? stderr : stdout, text);
}

void ErrorLog::Rename(const char *newPath, Error *e)
{
    if (!logFile)
        return;
    std::unique_ptr<FileSys> target(FileSys::Create(FTYPE_BINARY));
    target->Set(StrRef(newPath));
    logFile->Rename(target.get(), e);
}

long long ErrorLog::Size()
{
    if (!logFile)
        return 0;
    Error e;
    logFile->Open(FOM_READ, &e);
    long long size = e.Test() ? 0 : logFile->GetSize();
    // A separate Error keeps a close failure from affecting the size already taken. A file that
    // cannot be opened counts as 0.
    Error ce;
    logFile->Close(&ce);
    return size;
}
