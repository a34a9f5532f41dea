// ErrorId: one message definition of a catalog, a packed 32-bit code and a static format text.
// ErrorSeverity: the severity levels carried in the code and by Error.
#pragma once

enum ErrorSeverity
{
    E_EMPTY = 0, // no error
    E_INFO = 1,
    E_WARN = 2,
    E_FAILED = 3,
    E_FATAL = 4
};

// Builds an ErrorId code from its fields (sub-code in bits 0-9, subsystem 10-15, generic 16-23,
// argument count 24-27, severity 28-31).
constexpr int ErrorOf(int subsystem, int subCode, int severity, int generic, int argCount)
{
    return static_cast<int>((static_cast<unsigned>(severity & 0xF) << 28) |
                            (static_cast<unsigned>(argCount & 0xF) << 24) |
                            (static_cast<unsigned>(generic & 0xFF) << 16) |
                            (static_cast<unsigned>(subsystem & 0x3F) << 10) |
                            static_cast<unsigned>(subCode & 0x3FF));
}

struct ErrorId
{
    int code;
    const char *fmt;

    int SubCode() const { return code & 0x3FF; }
    int Subsystem() const { return (code >> 10) & 0x3F; }
    int Generic() const { return (code >> 16) & 0xFF; }
    int ArgCount() const { return (code >> 24) & 0x0F; }
    int Severity() const { return (code >> 28) & 0x0F; }
    int UniqueCode() const { return code & 0xFFFF; }

    static const ErrorId NullErrorId;
};

inline constexpr ErrorId ErrorId::NullErrorId = {0, nullptr};
