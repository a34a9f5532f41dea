// PythonClientUser: every callback takes the interpreter lock (the adapter releases it around
// the command) and leaves no Python exception set: one raised by the program becomes the
// pending exception that run raises afterwards.
#include "python/pythonclientuser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/clientapi.h"
#include "diff/diff.h"
#include "diff/diffflags.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "python/pythonclientprogress.h"
#include "python/pythondebug.h"
#include "python/pythonkeepalive.h"
#include "python/specmgr.h"
#include "python/zvmessage.h"
#include "python/zvpackage.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdatatable.h"
#include "support/strdict.h"
#include "sys/filesys.h"

namespace {

// Scope guard for the interpreter lock. PyGILState_Ensure may be nested on one thread, which the
// callbacks rely on: OutputStat holds the lock when it calls HandleError, which takes it again.
// Each guard gives back the state it got, so guards must end in reverse order of their start, as
// block scope ensures.
class GilLock
{
public:
    GilLock() : state(PyGILState_Ensure()) {}
    ~GilLock() { PyGILState_Release(state); }
    GilLock(const GilLock &) = delete;
    GilLock &operator=(const GilLock &) = delete;

private:
    PyGILState_STATE state;
};

// The most answers one merge's dialogue takes from the input.
constexpr int maxResolvePrompts = 32;

const ErrorId cannotConvertInput = {ErrorOf(0, 0, E_FAILED, 0, 0),
                                    "Cannot convert input to a string"};
// The single %name% is filled by the << that follows Set in OutputStat. Being a warning, it
// reaches a handler through outputMessage, not outputInfo.
const ErrorId indexKeptWhole = {
    ErrorOf(0, 0, E_WARN, 0, 1),
    "Index of tagged variable '%name%' lies too far beyond its list: kept under its full name"};

// Text kinds among the base types: text, unicode, utf16, utf8.
bool IsTextType(int type)
{
    // Only the low four bits name the base type, so modifier bits above them do not matter: 0x21
    // gives 1 and counts as text, 0x22 gives 2 and does not.
    int base = type & 0xF;
    return base == 1 || base == 12 || base == 14 || base == 15;
}

} // namespace

// The debug object and the form manager are borrowed and must outlive this object; keepAlive is
// owned. The four program objects start as None, never null, because the rest of the code compares
// them with Py_None and takes references to them without a null test.
PythonClientUser::PythonClientUser(PythonDebug *debug, zvpy::SpecMgr *specMgr)
    : specMgr(specMgr), debug(debug), results(debug, specMgr), input(Py_NewRef(Py_None)),
      resolver(Py_NewRef(Py_None)), handler(Py_NewRef(Py_None)), progress(Py_NewRef(Py_None)),
      keepAlive(new PythonKeepAlive)
{
}

// Dropping the last reference to a program object can run Python code, so the interpreter lock
// must be held here. The held lists own their Error copies and are emptied too.
PythonClientUser::~PythonClientUser()
{
    Py_CLEAR(input);
    Py_CLEAR(resolver);
    Py_CLEAR(handler);
    Py_CLEAR(progress);
    ClearPendingException();
    Py_CLEAR(savedInput);
    delete keepAlive;
    ClearHeld(held);
    ClearHeld(prevHeld);
}

// Output

void PythonClientUser::OutputText(const char *data, int length)
{
    GilLock lock;
    debug->debug(2, "[ZV] OutputText()");
    if (debug->getDebug() >= 3) {
        StrBuf line;
        line << "... [" << length << "]";
        line.Append(data, static_cast<unsigned>(length));
        debug->debug(3, line.Text());
    }

    // Positions for "--- ab\n--- c\n": the first newline is at 6, so the text is bytes 4 to 6;
    // start becomes 6 + 5 = 11, past the newline and the next four-byte prefix, and the second
    // newline at 12 ends the text "c". A newline at or before start means that a line has no text
    // after its prefix, and the block is then not taken as tracking.
    if (track && length > 4 && !std::strncmp(data, "--- ", 4)) {
        // Lines "--- text\n": each text without its prefix, up to the last newline.
        int start = 4;
        const char *end = data + length;
        const char *p = data + start;
        bool broken = false;
        while (const char *nl = static_cast<const char *>(std::memchr(p, '\n', end - p))) {
            int at = static_cast<int>(nl - data);
            if (at <= start) {
                broken = true;
                break;
            }
            // AddTrack takes the new reference. A failure is kept as the pending exception and the
            // loop goes on with the next line.
            PyObject *item = specMgr->CreatePyStringAndSize(data + start, at - start);
            if (!item || results.AddTrack(item) < 0)
                KeepPythonError();
            start = at + 5;
            p = nl + 1;
        }
        if (!broken)
            return;
        // Not tracking text after all: the block is one output item, and the tracking lines
        // gathered so far, of earlier blocks too, are dropped.
        results.ClearTrack();
        if (results.AddOutput(specMgr->CreatePyStringAndSize(data, length)) < 0)
            KeepPythonError();
        return;
    }

    Output("outputText", specMgr->CreatePyStringAndSize(data, length));
}

// The level appears only in the debug trace; neither the handler nor the results receive it.
void PythonClientUser::OutputInfo(char level, const char *data)
{
    GilLock lock;
    debug->debug(2, "[ZV] OutputInfo()");
    if (debug->getDebug() >= 3) {
        StrBuf line;
        line << "... [";
        line.AppendChar(level);
        line << "] " << data;
        debug->debug(3, line.Text());
    }
    Output("outputInfo", specMgr->CreatePyString(data));
}

void PythonClientUser::OutputBinary(const char *data, int length)
{
    GilLock lock;
    debug->debug(2, "[ZV] OutputBinary()");
    // The dump needs a debug level of 4 or more, one above the other callbacks' detail, and prints
    // 16 bytes to a line.
    if (debug->getDebug() > 3) {
        for (int i = 0; i < length; i += 16) {
            StrBuf line;
            line << "... ";
            for (int j = i; j < length && j < i + 16; ++j) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0X%02X ", static_cast<unsigned char>(data[j]));
                line << hex;
            }
            debug->debug(3, line.Text());
        }
    }
    Output("outputBinary", PyBytes_FromStringAndSize(data, length));
}

// Turns one tagged result into a Python object. With a specdef and either data or specFormatted it
// becomes a form object, otherwise a plain dict. When the form comes as text in data, it is parsed
// first and the parsed fields replace varList as the source; if parsing fails, the error is
// reported and no item is output.
void PythonClientUser::OutputStat(StrDict *varList)
{
    GilLock lock;
    StrPtr *specdef = varList->GetVar("specdef");
    StrPtr *data = varList->GetVar("data");
    StrPtr *specFormatted = varList->GetVar("specFormatted");

    bool isForm = false;
    SpecDataTable parsed;
    StrDict *vars = varList;
    if (specdef) {
        // Remembered under the command's name, the same key that InputData passes when it turns a
        // dict back into form text.
        specMgr->AddSpecDef(cmd.Text(), specdef->Text());
        isForm = data || specFormatted;
        if (data) {
            debug->debug(2, "[ZV] OutputStat() - parsing form");
            Error e;
            Spec spec(specdef->Text(), "", &e);
            if (!e.Test())
                spec.Parse(data->Text(), &parsed, &e, 0);
            if (e.Test()) {
                HandleError(&e);
                return;
            }
            vars = parsed.Dict();
        }
    }

    PyObject *item;
    if (isForm) {
        debug->debug(2, "[ZV] OutputStat() - Converting to ZV::Spec object");
        item = specMgr->StrDictToSpec(vars, *specdef);
    } else {
        debug->debug(2, "[ZV] OutputStat() - Converting to dict");
        item = specMgr->StrDictToDict(vars, nullptr);
    }
    // Copied first: the handler may convert more tagged output while it runs.
    std::vector<std::string> keptWhole = specMgr->KeptWhole();
    // The item goes out before its warnings, so a handler sees the data first. The warnings go
    // straight to ReportMessage and are therefore never held back for a retry.
    Output("outputStat", item);
    for (const std::string &name : keptWhole) {
        Error warning;
        warning.Set(indexKeptWhole) << name.c_str();
        ReportMessage(&warning);
    }
}

// Takes over the reference to item; null means that building it failed with a Python exception,
// which is kept. The handler is asked first, and only an answer with bit 1 set keeps the item out
// of the results. A handler that fails does not lose the item: -1 falls through to AddOutput.
void PythonClientUser::Output(const char *method, PyObject *item)
{
    if (!item) {
        KeepPythonError();
        return;
    }
    if (handler != Py_None) {
        int r = CallOutputMethod(method, item);
        if (r > 0 && (r & 1)) {
            Py_DECREF(item);
            return;
        }
    }
    if (results.AddOutput(item) < 0)
        KeepPythonError();
}

// Returns -1 on failure, else the low two bits of the handler's answer: 1 means it has dealt with
// the item, 2 that the command should stop. An answer of 3 does both, 0 leaves the item to the
// results and lets the command go on. The item stays the caller's to release.
int PythonClientUser::CallOutputMethod(const char *method, PyObject *item)
{
    // The handler may replace itself from inside the call.
    PyObject *h = Py_NewRef(handler);
    PyObject *r = PyObject_CallMethod(h, method, "(O)", item);
    Py_DECREF(h);
    long answer = -1;
    if (r) {
        answer = PyLong_AsLong(r);
        Py_DECREF(r);
    }
    // PyLong_AsLong also gives -1 for an error, so a plain -1 from the handler is treated the
    // same; KeepPythonError then finds nothing to keep, but the command still stops.
    if (answer == -1) {
        // Raised, not an integer, or -1 itself: the command stops; the item is kept.
        KeepPythonError();
        alive = 0;
        return -1;
    }
    if (answer & 2)
        alive = 0;
    return static_cast<int>(answer & 3);
}

// Messages

void PythonClientUser::Message(Error *err)
{
    GilLock lock;
    debug->debug(2, "[ZV] Message()");
    if (debug->getDebug() >= 3) {
        StrBuf text, line;
        err->Fmt(text, EF_PLAIN);
        line << "... [" << err->FmtSeverity() << "] " << text;
        debug->debug(3, line.Text());
    }
    ProcessMessage(err);
}

// Differs from Message only in its debug trace; both end in ProcessMessage, where the severity of
// the error decides its route, not the callback it came through.
void PythonClientUser::HandleError(Error *err)
{
    GilLock lock;
    debug->debug(2, "[ZV] HandleError()");
    if (debug->getDebug() >= 3) {
        StrBuf text, line;
        err->Fmt(text, EF_PLAIN);
        line << "... ... [" << err->FmtSeverity() << "] " << text;
        debug->debug(3, line.Text());
    }
    ProcessMessage(err);
}

// Decides between reporting now and holding for a possible repeat. Outside retry mode everything
// is reported at once. In retry mode the first rate-limit message starts the holding, and every
// later message of that attempt is held as well, so their order is kept.
void PythonClientUser::ProcessMessage(Error *err)
{
    if (!retryMode || (!holding && !err->CheckIds(MsgRpc::RateLimit))) {
        ReportMessage(err);
        return;
    }
    // A copy, since the caller keeps its own Error; ClearHeld deletes it.
    held.push_back(new Error(*err));
    holding = true;
}

// Without a handler the error goes to the results. With one, warnings and worse are offered to
// outputMessage as message objects, and anything milder to outputInfo as plain text. What the
// handler does not take, or fails on, is stored: the former through AddError, the latter as an
// ordinary output item.
void PythonClientUser::ReportMessage(Error *err)
{
    if (handler == Py_None) {
        if (results.AddError(err) < 0)
            KeepPythonError();
        return;
    }
    if (err->GetSeverity() >= E_WARN) {
        PyObject *msg = NewZVMessage(*err, specMgr);
        if (!msg) {
            KeepPythonError();
            return;
        }
        int r = CallOutputMethod("outputMessage", msg);
        Py_DECREF(msg);
        if ((r < 0 || !(r & 1)) && results.AddError(err) < 0)
            KeepPythonError();
        return;
    }
    StrBuf text;
    err->Fmt(text, EF_PLAIN);
    PyObject *s = specMgr->CreatePyString(text.Text());
    if (!s) {
        KeepPythonError();
        return;
    }
    int r = CallOutputMethod("outputInfo", s);
    if (r > 0 && (r & 1)) {
        Py_DECREF(s);
        return;
    }
    if (results.AddOutput(s) < 0)
        KeepPythonError();
}

// Input

PyObject *PythonClientUser::NextInput()
{
    // Returns a new reference, or null when a list or tuple is used up. Anything else is a
    // standing answer, given again at each request. With ["a", "b"], the first call returns "a"
    // and leaves ["b"].
    bool isTuple = PyTuple_Check(input);
    if (!isTuple && !PyList_Check(input))
        return Py_NewRef(input);
    Py_ssize_t n = isTuple ? PyTuple_GET_SIZE(input) : PyList_GET_SIZE(input);
    if (n == 0)
        return nullptr;
    PyObject *item = Py_NewRef(isTuple ? PyTuple_GET_ITEM(input, 0) : PyList_GET_ITEM(input, 0));
    // The rest is a new sequence, so neither the program's own list nor the savedInput that
    // StartRun keeps for a repeat is altered.
    PyObject *rest = isTuple ? PyTuple_GetSlice(input, 1, n) : PyList_GetSlice(input, 1, n);
    if (!rest) {
        KeepPythonError();
        return item;
    }
    Py_SETREF(input, rest);
    return item;
}

// Answers the library's request for input. A dict is turned into form text, anything else is
// converted with str(). When there is no input, or the next item is None, a Python warning is
// issued and strbuf is left as it was, with no error set in e.
void PythonClientUser::InputData(StrBuf *strbuf, Error *e)
{
    GilLock lock;
    debug->debug(2, "[ZV] InputData(). Using supplied input");
    PyObject *item = NextInput();
    if (!item || item == Py_None) {
        Py_XDECREF(item);
        Warn("[ZV] Expected user input, found none. Missing call to ZV.input ?");
        return;
    }

    if (PyDict_Check(item)) {
        // The definition sent along with this request is registered first, so that the conversion
        // below can use it.
        StrPtr *specdef = varList ? varList->GetVar("specdef") : nullptr;
        if (specdef)
            specMgr->AddSpecDef(cmd.Text(), specdef->Text());
        strbuf->Clear();
        specMgr->SpecToString(cmd.Text(), item, *strbuf, e);
        // Half-built form text must not be sent on, so an error empties the buffer. A Python
        // exception may have been left as well, hence the KeepPythonError on both outcomes.
        if (e->Test())
            strbuf->Clear();
        KeepPythonError();
        Py_DECREF(item);
        return;
    }

    PyObject *s = PyObject_Str(item);
    Py_DECREF(item);
    Py_ssize_t n = 0;
    const char *text = s ? PyUnicode_AsUTF8AndSize(s, &n) : nullptr;
    // The UTF-8 bytes belong to s, so they are copied before s is released. If str() or the
    // encoding fails, the program's exception becomes pending and e tells the library that the
    // input failed.
    if (text) {
        strbuf->Set(text, static_cast<unsigned>(n));
    } else {
        KeepPythonError();
        e->Set(cannotConvertInput);
    }
    Py_XDECREF(s);
}

void PythonClientUser::Prompt(const StrPtr &msg, StrBuf &rsp, int, Error *e)
{
    {
        GilLock lock;
        StrBuf line;
        line << "[ZV] Prompt(): " << msg;
        debug->debug(2, line.Text());
        // A merge's dialogue asks until it gets an answer it takes: an exhausted input, or one
        // that keeps answering what the dialogue refuses, ends it instead.
        if (resolvePrompts >= 0 && (!HasInput() || ++resolvePrompts > maxResolvePrompts)) {
            rsp.Clear();
            e->Set(MsgClient::Eof);
            return;
        }
    }
    InputData(&rsp, e);
}

void PythonClientUser::Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, int, Error *e)
{
    // The console form would read standard input; a Python program answers through input.
    Prompt(msg, rsp, noEcho, e);
}

// Diff

void PythonClientUser::Diff(FileSys *f1, FileSys *f2, int, char *diffFlags, Error *)
{
    GilLock lock;
    debug->debug(2, "[ZV] Diff() - comparing files");

    // If either file is not text, only equality is checked, and a difference yields one fixed line
    // instead of a diff.
    if (!IsTextType(f1->type) || !IsTextType(f2->type)) {
        Error err;
        int differ = f1->Compare(f2, &err);
        if (err.Test())
            HandleError(&err);
        else if (differ && results.AddOutput("(... files differ ...)") < 0)
            KeepPythonError();
        return;
    }

    Error err;
    // The same two paths are opened again as binary, whatever their text kind. A carriage return
    // may then be left before a line's newline, which the reading loop strips.
    std::unique_ptr<FileSys> a(FileSys::Create(FTYPE_BINARY));
    std::unique_ptr<FileSys> b(FileSys::Create(FTYPE_BINARY));
    a->Set(*f1->Path());
    b->Set(*f2->Path());
    // An anonymous temporary: no name in the shared directory that someone could plant first.
    FILE *out = std::tmpfile();
    if (!out) {
        err.Sys("tmpfile", "diff");
        HandleError(&err);
        return;
    }
    DiffFlags flags(diffFlags);
    {
        ::Diff diff;
        diff.SetInput(a.get(), b.get(), flags, &err);
        if (!err.Test()) {
            diff.SetOutput(out);
            diff.DiffWithFlags(flags);
            diff.CloseOutput(&err);
        }
    }
    // No output is read after an error. Closing the stream, here and at the end, also removes the
    // temporary file.
    if (err.Test()) {
        std::fclose(out);
        HandleError(&err);
        return;
    }
    std::rewind(out);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline reuses and enlarges one buffer, which is why it is freed once after the loop.
    // "abc\r\n" is read with n = 5 and stored as the three bytes "abc"; an empty line is stored as
    // an empty string.
    while ((n = getline(&line, &cap, out)) > 0) {
        if (line[n - 1] == '\n')
            --n;
        if (n && line[n - 1] == '\r')
            --n;
        if (results.AddOutput(specMgr->CreatePyStringAndSize(line, n)) < 0)
            KeepPythonError();
    }
    std::free(line);
    std::fclose(out);
}

// Progress and keep-alive

ClientProgress *PythonClientUser::CreateProgress(int type)
{
    GilLock lock;
    debug->debug(2, "[ZV] CreateProgress()");
    // With no progress object set, null tells the library that there is no indicator. Otherwise
    // the indicator holds its own reference to the current object and a plain pointer to this
    // user, which must outlive it.
    if (progress == Py_None)
        return nullptr;
    return new PythonClientProgress(this, progress, type);
}

int PythonClientUser::ProgressIndicator()
{
    GilLock lock;
    debug->debug(1, "[ZV] ProgressIndicator()");
    return progress != Py_None;
}

// The library's poll whether to go on. A stop already noted in alive answers at once without
// asking the keep-alive object again; a refusal by that object is recorded as a cancellation
// through StopCommand(true).
int PythonClientUser::IsAlive()
{
    // No lock here: the break holder takes it only when a callable is set.
    if (!alive)
        return 0;
    if (!keepAlive->IsAlive()) {
        StopCommand(true);
        return 0;
    }
    return 1;
}

void PythonClientUser::SetKeepAlive(PyObject *callable)
{
    keepAlive->SetCallable(callable);
}

bool PythonClientUser::HasKeepAlive() const
{
    return keepAlive->HasCallable();
}

// Moves an exception kept by the keep-alive object into the pending slot. Needs the interpreter
// lock. One that is already pending wins, and the later one is released, not chained as
// SetPendingException would do.
void PythonClientUser::TakeKeepAliveException()
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    if (!keepAlive->TakeException(&type, &value, &traceback))
        return;
    if (pendingType) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return;
    }
    pendingType = type;
    pendingValue = value;
    pendingTraceback = traceback;
}

// The program's objects

PyObject *PythonClientUser::SetInput(PyObject *i)
{
    debug->debug(2, "[ZV] SetInput()");
    // Py_SETREF stores the new object before it releases the old one, whose destruction may run
    // Python code that looks at this member.
    Py_SETREF(input, Py_NewRef(i));
    Py_RETURN_TRUE;
}

PyObject *PythonClientUser::SetResolver(PyObject *r)
{
    debug->debug(2, "[ZV] SetResolver()");
    Py_SETREF(resolver, Py_NewRef(r));
    Py_RETURN_TRUE;
}

// A handler of the wrong type is refused before anything changes, so the old one stays in place.
// Null means that a Python exception is set. Accepting a handler, None included, also clears an
// earlier stop.
PyObject *PythonClientUser::SetHandler(PyObject *h)
{
    debug->debug(2, "[ZV] SetIterator()");
    if (h != Py_None) {
        int ok = PyObject_IsInstance(h, zvpy::outputHandlerClass);
        if (ok < 0)
            return nullptr;
        if (!ok) {
            PyErr_SetString(PyExc_TypeError, "Iterator must be an instance of ZV.Iterator.");
            return nullptr;
        }
    }
    Py_SETREF(handler, Py_NewRef(h));
    alive = 1;
    Py_RETURN_TRUE;
}

// Same order as SetHandler: check, swap, then clear the stop. Indicators already created keep the
// object they were made with.
PyObject *PythonClientUser::SetProgress(PyObject *p)
{
    debug->debug(2, "[ZV] SetProgress()");
    if (p != Py_None) {
        int ok = PyObject_IsInstance(p, zvpy::progressClass);
        if (ok < 0)
            return nullptr;
        if (!ok) {
            PyErr_SetString(PyExc_TypeError, "Progress must be an instance of ZV.Progress.");
            return nullptr;
        }
    }
    Py_SETREF(progress, Py_NewRef(p));
    alive = 1;
    Py_RETURN_TRUE;
}

void PythonClientUser::SetApiLevel(int level)
{
    apiLevel = level;
    results.SetApiLevel(level);
}

// Per command

void PythonClientUser::Reset()
{
    // Clears what the previous command left behind. Without alive = 1, a command stopped earlier
    // would make the next one end at its first poll. The input is not touched, since the program
    // supplies it before the command runs.
    results.Reset();
    alive = 1;
    cancelled = false;
    ClearPendingException();
    keepAlive->ClearException();
}

void PythonClientUser::ClearHeld(std::vector<Error *> &list)
{
    for (Error *e : list)
        delete e;
    list.clear();
}

// Prepares for a command that may be attempted several times. In retry mode the input is saved, so
// that each repeat can start from the first answer again.
void PythonClientUser::StartRun(bool retry)
{
    ClearHeld(held);
    ClearHeld(prevHeld);
    Py_CLEAR(savedInput);
    holding = false;
    retryMode = retry;
    if (retry)
        savedInput = Py_NewRef(input);
}

// Closes one attempt. In retry mode its held messages move to prevHeld and replace those of the
// attempt before: if attempt 1 held A and attempt 2 held B, only B is left, and if attempt 2 held
// nothing, A is never reported.
void PythonClientUser::Finished()
{
    GilLock lock;
    if (retryMode) {
        ClearHeld(prevHeld);
        prevHeld.swap(held);
    }
    if (client) {
        // A stopped command is not repeated, nor one that lost its connection for any reason
        // but the server's rate limit.
        if (!alive)
            client->SetRPCRetries(0);
        else if (!holding && client->Dropped())
            client->SetRPCRetries(0);
    }
    // The attempt met the rate limit, so the answers it consumed are restored for a repeat.
    // Otherwise the input is dropped, and a later command does not receive old answers.
    if (holding) {
        holding = false;
        Py_SETREF(input, Py_NewRef(savedInput ? savedInput : Py_None));
        return;
    }
    if (input != Py_None) {
        debug->debug(2, "[ZV] Cleaning up saved input");
        Py_SETREF(input, Py_NewRef(Py_None));
    }
}

// Called with the interpreter lock held once no more attempts follow. Reports what the last
// attempt held, then anything held after its Finished, in order of arrival. It calls ReportMessage
// directly, as ProcessMessage could hold messages again. Input restored for a repeat that did not
// come is cleared here.
void PythonClientUser::EndRun()
{
    if (!retryMode)
        return;
    retryMode = false;
    for (Error *e : prevHeld)
        ReportMessage(e);
    for (Error *e : held)
        ReportMessage(e);
    ClearHeld(prevHeld);
    ClearHeld(held);
    Py_SETREF(input, Py_NewRef(Py_None));
    Py_CLEAR(savedInput);
}

// Exceptions

bool PythonClientUser::KeepPythonError()
{
    // Moves the thread's current exception into the pending slot and clears it there, since
    // control returns to library code that knows nothing of Python errors. Returns whether there
    // was one.
    if (!PyErr_Occurred())
        return false;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    SetPendingException(type, value, traceback);
    return true;
}

// PyErr_WarnEx fails when the program's warning filters turn warnings into exceptions; that
// exception is then kept like any other.
void PythonClientUser::Warn(const char *text)
{
    if (PyErr_WarnEx(PyExc_UserWarning, text, 1) < 0)
        KeepPythonError();
}

// Takes over all three references. The latest exception becomes the pending one and an earlier one
// its context: if A is pending and B arrives, run raises B with A as its __context__.
void PythonClientUser::SetPendingException(PyObject *type, PyObject *value, PyObject *traceback)
{
    if (!type) {
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return;
    }
    if (pendingType) {
        // Fetched exceptions may still be a bare type with a message. Normalizing makes both
        // values real exception instances, which contexts and tracebacks need. The earlier
        // traceback is attached to its value, or it would be lost when the separate reference is
        // dropped.
        PyErr_NormalizeException(&type, &value, &traceback);
        PyErr_NormalizeException(&pendingType, &pendingValue, &pendingTraceback);
        if (pendingValue && pendingTraceback)
            PyException_SetTraceback(pendingValue, pendingTraceback);
        if (value && pendingValue && value != pendingValue) {
            // As the interpreter does: a chain that already holds the new value is cut there,
            // so the contexts never form a cycle.
            // A slow cursor guards against a cycle made by the program itself.
            PyObject *o = pendingValue, *slow = pendingValue;
            bool moveSlow = false;
            // PyException_GetContext returns a new reference, released at once because the
            // exception that refers to it keeps it alive. If A is pending with B as its context
            // and B arrives again, A's context is cut before B gets A as its own. The slow cursor
            // moves on every second step, so o meets it only in a loop.
            while (PyObject *c = PyException_GetContext(o)) {
                Py_DECREF(c);
                if (c == value) {
                    PyException_SetContext(o, nullptr);
                    break;
                }
                o = c;
                if (o == slow)
                    break;
                if (moveSlow) {
                    PyObject *s = PyException_GetContext(slow);
                    Py_XDECREF(s);
                    slow = s;
                }
                moveSlow = !moveSlow;
            }
            // PyException_SetContext consumes a reference, hence the extra one;
            // ClearPendingException then releases the slot's own.
            PyException_SetContext(value, Py_NewRef(pendingValue));
        }
        ClearPendingException();
    }
    pendingType = type;
    pendingValue = value;
    pendingTraceback = traceback;
}

// Must visit each Python object that is owned here, or the collector could not recognise cycles
// through it. Py_VISIT skips null, which savedInput and the pending triple may be, and returns
// early when visit gives a nonzero result.
int PythonClientUser::Traverse(visitproc visit, void *arg)
{
    Py_VISIT(input);
    Py_VISIT(resolver);
    Py_VISIT(handler);
    Py_VISIT(progress);
    Py_VISIT(savedInput);
    Py_VISIT(pendingType);
    Py_VISIT(pendingValue);
    Py_VISIT(pendingTraceback);
    if (int rc = keepAlive->Traverse(visit, arg))
        return rc;
    return results.Traverse(visit, arg);
}

// Breaks reference cycles by letting go of the program's objects. The four settings go back to
// None, not null, so the object stays usable afterwards.
void PythonClientUser::ReleaseObjects()
{
    Py_SETREF(input, Py_NewRef(Py_None));
    Py_SETREF(resolver, Py_NewRef(Py_None));
    Py_SETREF(handler, Py_NewRef(Py_None));
    Py_SETREF(progress, Py_NewRef(Py_None));
    Py_CLEAR(savedInput);
    ClearPendingException();
    keepAlive->SetCallable(Py_None);
    keepAlive->ClearException();
}

// Hands the three references to the caller and empties the slot, so an exception is given out
// once. Returns false, with all three null, when nothing is pending.
bool PythonClientUser::GetPendingException(PyObject **type, PyObject **value, PyObject **traceback)
{
    *type = pendingType;
    *value = pendingValue;
    *traceback = pendingTraceback;
    pendingType = pendingValue = pendingTraceback = nullptr;
    return *type != nullptr;
}

void PythonClientUser::ClearPendingException()
{
    // Py_CLEAR sets each member to null before releasing the object, so code run by its
    // destruction does not find a dead pointer here.
    Py_CLEAR(pendingType);
    Py_CLEAR(pendingValue);
    Py_CLEAR(pendingTraceback);
}
