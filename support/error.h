// Error: the value every fallible call reports into: a severity, the generic code of the most
// severe message, up to 20 message ids and their named arguments (kept in an ErrorPrivate).
#pragma once

#include "msgs/errorid.h"

class ErrorPrivate;
class StrBuf;
class StrDict;
class StrPtr;

// A pair of a message that may arrive and the message to report in its place; a table of them
// ends with a pair whose incoming code has zero low 16 bits.
struct ErrorIdMap
{
    ErrorId incomingError;
    ErrorId outgoingError;
};

// Flags of Error::Fmt.
enum ErrorFmtFlags
{
    EF_PLAIN = 0x00,
    EF_INDENT = 0x01,  // a tab before each message
    EF_NEWLINE = 0x02, // a newline after the last message too
    EF_NOXLATE = 0x04, // ignore replacement formats ("lfmt" variables)
    EF_CODE = 0x08     // the unique code and a colon before each message
};

class Error
{
public:
    Error() : severity(E_EMPTY), genericCode(0), ep(nullptr) {}
    Error(const Error &other);
    virtual ~Error();

    Error &operator=(const Error &other);

    virtual void Clear() { severity = E_EMPTY; }
    virtual int Test() const { return severity > E_INFO; }

    // Form 1 of the marshalled forms: code0, fmt0, code1, ... and the arguments, as variables
    // (support/errormarshall.cc). raw keeps quoted literals in the formats.
    virtual void Marshall1(StrDict &out, int raw = 0) const;

    int IsInfo() const { return severity == E_INFO; }
    int IsWarning() const { return severity == E_WARN; }
    int IsError() const { return severity >= E_FAILED; }
    int IsFatal() const { return severity == E_FATAL; }

    int GetSeverity() const { return severity; }
    int GetGeneric() const { return genericCode; }
    const char *FmtSeverity() const { return severityText[severity]; }

    static const char *const severityText[];

    Error &Set(const ErrorId &id);
    Error &Set(const ErrorId &id, StrDict *errorDict);

    // Each argument fills the next placeholder of the newest message's format.
    Error &operator<<(const StrPtr &arg);
    Error &operator<<(const StrPtr *arg);
    Error &operator<<(const char *arg);
    Error &operator<<(int arg);
    Error &operator<<(unsigned int arg);
    Error &operator<<(long arg);
    Error &operator<<(long long arg);

    int GetErrorCount() const;
    ErrorId *GetId(int i) const;
    StrDict *GetDict();

    int CheckId(const ErrorId &id) const;
    int CheckIds(const ErrorId &id) const;
    void LimitErrorCount();
    const ErrorId *MapError(const ErrorIdMap map[]);

    void Merge(const Error &other, int skipDuplicates = 0);
    void Snap();

    void Fmt(StrBuf &buf, int flags = EF_PLAIN) const { Fmt(-1, buf, flags); }
    void Fmt(int position, StrBuf &buf, int flags) const;

    void Dump(const char *trace);

    // The other marshalled forms: 0, finished texts; 2, packed formats and arguments. The
    // un-marshallers take untrusted data: whatever it holds, they read only inside it.
    void Marshall0(StrBuf &out) const;
    void UnMarshall0(const StrPtr &in);
    // The dictionary becomes the error's own until the error is copied or snapped.
    void UnMarshall1(StrDict &in);
    void Marshall2(StrBuf &out) const;
    // The formats point into in until the error is copied or snapped.
    void UnMarshall2(const StrPtr &in);
    // Doubles every percent sign at or after offset, in place.
    static void EscapePercents(StrBuf &buf, int offset);

    // Failures of system calls, with the system's text for the current errno.
    void Sys(const char *op, const char *arg);
    void Net(const char *op, const char *arg);
    void Net2(const char *op, const char *arg);

    static void StrError(StrBuf &buf);
    static void StrError(StrBuf &buf, int errorNum);
    static void StrNetError(StrBuf &buf);
    static int IsSysError();
    static int IsNetError();
    static int IsSysNetError();
    static int GetNetError();
    static void SetNetError(int errorNum);

private:
    void Stream(const StrPtr &arg);

    ErrorSeverity severity;
    int genericCode;
    ErrorPrivate *ep;
};
