// ZVDebug: debug lines by area and level (the levels are the first tunable rows); ZVDebugConfig:
// a thread's collector that sends its debug lines to a callback, a log or standard output.
#pragma once

#include "support/zvtunable.h"

class StrPtr;
class StrBuf;

// A log that debug output can be routed to. The error log serves it; tests use stand-ins.
class ZVDebugSink
{
public:
    virtual ~ZVDebugSink() = default;
    // Writes the text unchanged; a nonzero flag asks for a copy on standard error as well.
    virtual void LogWrite(const StrPtr &text, int flag) = 0;
    // A copy of this log for another thread; the caller owns it.
    virtual ZVDebugSink *CloneSink() const = 0;
};

class ZVDebugConfig
{
public:
    using Callback = void (*)(void *context, StrBuf *text);

    ZVDebugConfig() = default;
    ZVDebugConfig(const ZVDebugConfig &) = delete;
    ZVDebugConfig &operator=(const ZVDebugConfig &) = delete;
    virtual ~ZVDebugConfig();

    // Sends the pending text on: to the callback, else the log, else standard output.
    virtual void Output();
    virtual StrBuf *Buffer();
    // Asks for room for n more bytes; returns the room reserved beyond the pending text.
    virtual int Alloc(int n);
    // A configuration for another thread: no buffer, no callback, its own copy of the log.
    virtual ZVDebugConfig *Clone();

    // The log is borrowed unless this configuration was made by Clone.
    void SetLog(ZVDebugSink *sink) { log = sink; }
    void SetCallback(Callback fn, void *ctx)
    {
        callback = fn;
        context = ctx;
    }

    void Install();
    static ZVDebugConfig *ThreadClone();
    // The prefix of timed lines: local date and time with nanoseconds, and the process id.
    static void TsPid2StrBuf(StrBuf &out);

protected:
    StrBuf *buffer = nullptr;
    int reserved = 0;
    ZVDebugSink *log = nullptr;
    Callback callback = nullptr;
    void *context = nullptr;
    int ownsLog = 0;
};

// The calling thread's current configuration, null until one is installed.
extern thread_local ZVDebugConfig *zvdebughelp;

class ZVDebug
{
public:
    // Sets every debug area's value (not its set flag).
    void SetLevel(int level);
    // "area=level,..." goes to the tunable setter; a bare number sets every area.
    void SetLevel(const char *text);
    void ShowLevels(int all, StrBuf &out);

    // The level a print site tests: the thread's override when larger than the global value.
    // Any numeric row answers its value; anything else, string rows included, 0.
    int Level(int area) const;

    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void Event();

    // Values of password, ticket and token variables never reach debug output in the clear: print
    // sites show Shown(name, value) instead of the value. A message whose function name is itself
    // secret (a new password) has its "data" masked as well.
    static bool IsSecret(const StrPtr &name);
    static const char *Shown(const StrPtr &name, const StrPtr &value);
    static constexpr const char *SecretMask = "********";

    // While one lives on a thread, every value traced there is secret, whatever its name: the
    // reply to a password prompt is masked as a whole message.
    class SecretScope
    {
    public:
        SecretScope() { ++secretDepth; }
        ~SecretScope() { --secretDepth; }
        SecretScope(const SecretScope &) = delete;
        SecretScope &operator=(const SecretScope &) = delete;
    };
    static bool InSecretScope() { return secretDepth > 0; }

private:
    static thread_local int secretDepth;
};

extern ZVDebug zvdebug;
