// ZVDebug and ZVDebugConfig: debug levels, formatting of debug lines into the thread's collector,
// and their delivery. Leans on ZVTunable for the levels and StrBuf for the pending text.
#include "support/zvdebug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <strings.h>
#include <unistd.h>

#include "support/datetime.h"
#include "support/strbuf.h"

// Gathers debug text per thread and delivers it a line at a time. ZVDebug::printf formats into the
// buffer of the thread's installed ZVDebugConfig, and once the text ends in a newline it calls
// Output and clears the buffer. With no configuration installed, text goes straight to standard
// output. Levels live in the shared tunables, with a thread override that can raise them, and
// Shown masks secret values before print sites pass them on.
ZVDebug zvdebug;
thread_local ZVDebugConfig *zvdebughelp = nullptr;

ZVDebugConfig::~ZVDebugConfig()
{
    // The pointer is thread-local, so this clears it only for the thread running the destructor.
    if (zvdebughelp == this)
        zvdebughelp = nullptr;
    delete buffer;
    if (ownsLog)
        delete log;
}

void ZVDebugConfig::Install()
{
    zvdebughelp = this;
}

StrBuf *ZVDebugConfig::Buffer()
{
    if (!buffer)
        buffer = new StrBuf;
    return buffer;
}

int ZVDebugConfig::Alloc(int n)
{
    int length = Buffer()->Length();
    // reserved is the largest total asked for so far, so the answer may exceed n: after a total of
    // 110, a buffer holding 10 that asks for 80 gets 100.
    if (length + n > reserved)
        reserved = length + n;
    return reserved - length;
}

void ZVDebugConfig::Output()
{
    if (!buffer)
        return;
    // The callback receives the raw buffer; the time prefix is added only for the log and standard
    // output.
    if (callback) {
        callback(context, buffer);
        return;
    }
    StrBuf stamped;
    const StrPtr *text = buffer;
    if (zvdebug.Level(DT_TIME) > 0) {
        TsPid2StrBuf(stamped);
        stamped.Append(buffer);
        text = &stamped;
    }
    if (log)
        log->LogWrite(*text, 0);
    else
        std::fputs(text->Text(), stdout);
}

ZVDebugConfig *ZVDebugConfig::Clone()
{
    auto *copy = new ZVDebugConfig;
    if (log) {
        copy->log = log->CloneSink();
        copy->ownsLog = 1;
    }
    return copy;
}

ZVDebugConfig *ZVDebugConfig::ThreadClone()
{
    // Reads the calling thread's pointer, so call it on the parent thread and Install the result
    // on the new one.
    return zvdebughelp ? zvdebughelp->Clone() : nullptr;
}

void ZVDebugConfig::TsPid2StrBuf(StrBuf &out)
{
    DateTimeHighPrecision now;
    now.Now();
    char text[64];
    now.Fmt(text);
    out.Set(text);
    out << " pid " << static_cast<int>(getpid()) << ": ";
}

void ZVDebug::SetLevel(int level)
{
    for (int i = 0; i < ZVTunable::DebugCount; ++i)
        zvtunable.SetActive(i, level);
    zvtunable.Unbuffer();
}

void ZVDebug::SetLevel(const char *text)
{
    // Without an equals sign the text goes through atoi, so a word that is not a number sets every
    // area to 0.
    if (std::strchr(text, '='))
        zvtunable.Set(text);
    else
        SetLevel(std::atoi(text));
}

void ZVDebug::ShowLevels(int all, StrBuf &out)
{
    for (int i = 0; i < ZVTunable::NumericCount; ++i)
        if (all || zvtunable.IsSet(i))
            out << zvtunable.GetName(i) << ": " << zvtunable.Value(i) << "\n";
    for (int i = ZVTunable::StringBase; i < ZVTunable::StringBase + ZVTunable::StringCount; ++i)
        if (all || zvtunable.IsSet(i))
            out << zvtunable.GetName(i) << ": " << *zvtunable.GetString(i) << "\n";
}

int ZVDebug::Level(int area) const
{
    int global = zvtunable.Value(area);
    int mine = zvtunable.Override(area);
    return mine > global ? mine : global;
}

void ZVDebug::printf(const char *fmt, ...)
{
    // Restored on both exits, so a debug line does not disturb a caller about to test errno.
    int savedErrno = errno;
    va_list ap;
    va_start(ap, fmt);
    ZVDebugConfig *config = zvdebughelp;
    if (!config) {
        std::vprintf(fmt, ap);
        va_end(ap);
        errno = savedErrno;
        return;
    }

    StrBuf *buf = config->Buffer();
    if (buf->Length() < 0)
        buf->SetLength(0);
    int start = buf->Length();
    int room = config->Alloc(80);
    va_list again;
    // The first vsnprintf uses up ap; a second pass needs its own copy.
    va_copy(again, ap);
    buf->AppendRoom(room);
    int n = std::vsnprintf(buf->Text() + start, room + 1, fmt, ap);
    // n is the full length wanted: 200 characters against room for 80 means dropping the first try
    // and formatting again with room for at least 201.
    if (n > room) {
        buf->SetLength(start);
        room = config->Alloc(n + 1);
        buf->AppendRoom(room);
        n = std::vsnprintf(buf->Text() + start, room + 1, fmt, again);
    }
    va_end(again);
    va_end(ap);
    buf->SetLength(start + (n > 0 ? n : 0));
    buf->NulTerminate();

    // Text without a final newline stays pending, which lets the prefix from Event join the next
    // print.
    if (buf->Length() && buf->Text()[buf->Length() - 1] == '\n') {
        config->Output();
        buf->Clear();
    }
    errno = savedErrno;
}

void ZVDebug::Event()
{
    StrBuf prefix;
    ZVDebugConfig::TsPid2StrBuf(prefix);
    printf("%s", prefix.Text());
}

// A count rather than a flag, so leaving a nested scope keeps the outer one in force.
thread_local int ZVDebug::secretDepth = 0;

bool ZVDebug::IsSecret(const StrPtr &name)
{
    static const char *const secretWords[] = {"passw", "ticket", "token"};
    const char *text = name.Text();
    int length = name.Length();
    for (const char *word : secretWords) {
        // Matches anywhere in the name and in either case, so "oldPasswd" is secret through
        // "passw".
        int wordLength = static_cast<int>(std::strlen(word));
        for (int i = 0; i + wordLength <= length; ++i)
            if (!strncasecmp(text + i, word, wordLength))
                return true;
    }
    return false;
}

const char *ZVDebug::Shown(const StrPtr &name, const StrPtr &value)
{
    return InSecretScope() || IsSecret(name) ? SecretMask : value.Text();
}
