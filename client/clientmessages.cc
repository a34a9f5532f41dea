// The handlers of the server's output, message and prompt functions, of progress, large values in
// pieces and the ping, and of the connection-level functions the client serves itself. Each reads
// the message from the Client and turns it into calls on the command's ClientUser. Leans on
// Client, ClientUser, Error's marshalled forms, MD5, Mangle and RunCommandIo.
#include "client/clientmessages.h"

#include <cstring>
#include <memory>
#include <optional>

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientprogressreport.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "client/clientusernull.h"
#include "client/clientvarhandle.h"
#include "i18n/charsetcvt.h"
#include "i18n/transdict.h"
#include "i18n/transdictques.h"
#include "msgs/msgclient.h"
#include "msgs/msgrpc.h"
#include "support/deltatransferstats.h"
#include "support/error.h"
#include "support/mangle.h"
#include "support/md5.h"
#include "support/strops.h"
#include "support/zvdebug.h"
#include "sys/filesys.h"
#include "sys/runcommand.h"

namespace {

// The command's user; a silent one should a message arrive for a command started without one.
ClientUser *Ui(Client *client)
{
    // The silent user is built on first use and shared by later calls, so callers can use the
    // returned pointer without a null test.
    static ClientUserNULL nobody(nullptr);
    ClientUser *ui = client->GetUi();
    return ui ? ui : &nobody;
}

// The error report: a failure short of fatal is shown, counted, and the command goes on; a fatal
// one (a missing required variable) is left to the dispatch loop.
void Report(Client *client, Error *e)
{
    if (e->Test() && !e->IsFatal())
        client->OutputError(e);
}

// The view for marshalled messages: characters the output charset lacks read as '?'.
class QuestionMarkView
{
public:
    // The question-mark wrapper is built only when the output view is a translating dictionary;
    // otherwise the message is read straight from the client.
    explicit QuestionMarkView(Client *client)
    {
        if (auto *trans = dynamic_cast<TransDict *>(client->GetOutputView())) {
            ques = std::make_unique<TransDictQues>(*trans);
            dict = ques.get();
        } else {
            dict = client;
        }
    }
    StrDict &Get() { return *dict; }

private:
    // Owns the wrapper when there is one. The plain pointer below aims either at it or at the
    // client, so this object must not outlive the client.
    std::unique_ptr<TransDictQues> ques;
    StrDict *dict;
};

// A decimal number in 64 bits: an optional '-' and digits only, nothing that overflows.
bool Decimal(const StrPtr *text, long long *value)
{
    const char *p = text->Text();
    const char *end = p + text->Length();
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    // An empty text or a lone '-' is refused. On a refusal *value keeps what it held, so callers
    // need a default or must test the result.
    if (p == end)
        return false;
    unsigned long long v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // Checked before the step: a product past 64 bits would wrap to a small value.
        unsigned digit = static_cast<unsigned>(*p - '0');
        // For example, with v at 922337203685477580 the digit 7 passes and gives LLONG_MAX, while
        // 8 lowers the bound to 922337203685477579 and is refused. The sign plays no part here, so
        // LLONG_MIN is refused too.
        if (v > (0x7FFFFFFFFFFFFFFFULL - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

// A decimal number as the lenient parse reads it (spaces, a sign, digits up to the first other
// byte), clamped to 64 bits instead of wrapping: a huge count stays huge.
long long ClampedDecimal(const StrPtr *text)
{
    const char *p = text->Text();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // The most the digits may reach: LLONG_MAX, or one more for a negative number.
    const unsigned long long limit = 0x7FFFFFFFFFFFFFFFULL + (negative ? 1 : 0);
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        // The clamp is sticky: once v equals the limit it exceeds (limit - digit) / 10 for
        // whatever digit follows, so the remaining digits leave it there.
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    // The subtraction is done unsigned because v may be 2^63 for a negative number, a magnitude
    // that a signed value cannot hold before it is negated.
    return negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
}

// A buffer that may hold a password is wiped however the handler ends.
struct Wiper
{
    explicit Wiper(StrBuf &b) : buf(b) {}
    ~Wiper() { buf.Wipe(); }
    Wiper(const Wiper &) = delete;
    Wiper &operator=(const Wiper &) = delete;
    StrBuf &buf;
};

bool IsDomainSave(const ErrorId *id)
{
    return id && id->Subsystem() == 6 && id->SubCode() == 226;
}

} // namespace

// Rebuilds a marshalled message from the variables and shows it. Fields left over from an
// unfinished fstat record are dropped first, so they cannot end up in a later record.
void clientMessage(Client *client, Error *)
{
    client->FstatPartialClear();
    client->NewHandler();
    QuestionMarkView view(client);
    Error msg;
    msg.UnMarshall1(view.Get());
    if (msg.GetSeverity() >= E_FAILED)
        client->CountError();
    if (msg.CheckIds(MsgRpc::RateLimit)) {
        StrPtr *seconds = client->GetVar("seconds");
        // In 64 bits: a wait past 32 bits must not wrap to a short one.
        client->SetRateLimitPending(seconds ? seconds->Atoi64() : 0);
    }
    ClientUser *ui = Ui(client);
    ui->Message(&msg);
    // The bar is lower here than for the error count: a warning does not count as a failed
    // command, yet it already clears the prompt answers.
    if (msg.GetSeverity() >= E_WARN)
        client->ClearPromptAnswers();
    // The count is tested before GetId(0) so that there is an entry to look at. The trigger runs
    // after the message has been shown, with an Error of its own, and a failure is shown to the
    // same user as a further message.
    if (msg.GetErrorCount() && IsDomainSave(msg.GetId(0)) && client->GetVar("zerosync")) {
        Error triggerError;
        clientSyncTrigger(client, &triggerError);
        if (triggerError.Test())
            ui->Message(&triggerError);
    }
}

// Here the whole error travels as one marshalled string in "data", where clientMessage gathers it
// from the separate variables of the message. A missing "data" goes through Report and nothing
// reaches HandleError.
void clientHandleError(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    StrPtr *data = client->GetOutputView()->GetVar("data", e);
    if (!data) {
        Report(client, e);
        return;
    }
    Error rebuilt;
    rebuilt.UnMarshall0(*data);
    if (rebuilt.GetSeverity() >= E_FAILED)
        client->CountError();
    Ui(client)->HandleError(&rebuilt);
    client->ClearPromptAnswers();
}

void clientOutputError(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    // Text sent with a "warning" variable is shown in the same way but leaves the command's error
    // count alone. The variable's presence decides, not its value.
    if (!client->GetVar("warning"))
        client->CountError();
    StrPtr *data = client->GetOutputView()->GetVar("data", e);
    if (!data) {
        Report(client, e);
        return;
    }
    Ui(client)->OutputError(data->Text());
}

void clientOutputInfo(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    StrPtr *data = client->GetOutputView()->GetVar("data", e);
    if (!data) {
        Report(client, e);
        return;
    }
    StrPtr *level = client->GetVar("level");
    // The level is passed on as a character, not a number: "2" gives '2', and a message without a
    // level is treated as '0'.
    Ui(client)->OutputInfo(level ? level->Text()[0] : '0', data->Text());
}

void clientOutputText(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    StrPtr *trans = client->GetVar("trans");
    // With "trans" set to "no" the text is read from the client itself, which bypasses the
    // translating view, so the bytes arrive as the server sent them.
    bool raw = trans && *trans == "no";
    StrDict *from = raw ? static_cast<StrDict *>(client) : client->GetOutputView();
    StrPtr *data = from->GetVar("data", e);
    if (!data) {
        Report(client, e);
        return;
    }
    Ui(client)->OutputText(data->Text(), data->Length());
}

// Binary data is read from the client and not through the output view, since a charset conversion
// would corrupt it. A missing "data" is left in e for the caller instead of going through Report.
void clientOutputBinary(Client *client, Error *e)
{
    client->FstatPartialClear();
    StrPtr *data = client->GetVar("data", e);
    if (!data)
        return;
    Ui(client)->OutputBinary(data->Text(), data->Length());
}

void clientErrorPause(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    StrPtr *data = client->GetOutputView()->GetVar("data", e);
    if (!data)
        return;
    Ui(client)->ErrorPause(data->Text(), e);
}

void clientOpenUrl(Client *client, Error *e)
{
    StrPtr *url = client->GetVar("url", e);
    // The error is set when the address begins with neither prefix. A missing url has already set
    // e through GetVar, so the one test below catches both cases before HandleUrl could be given a
    // null pointer.
    if (url && StrRef("http://").SCompareN(*url) && StrRef("https://").SCompareN(*url))
        e->Set(MsgClient::InvalidUrl);
    if (e->Test()) {
        Report(client, e);
        return;
    }
    Ui(client)->HandleUrl(url);
}

void clientFstatInfo(Client *client, Error *)
{
    client->NewHandler();
    StrDict *view = client->GetOutputView();
    // With nothing collected the record is the message itself, in the same order; copying it
    // into a tree first only costs time on large tagged outputs.
    if (!client->GetFstatPartial() && view == client) {
        Ui(client)->OutputStat(view);
        return;
    }
    // Earlier clientFstatPartial calls left fields behind, or the view translates. The last fields
    // are added to the collection, the whole is shown as one record, and the collection is emptied
    // for the next one.
    client->FstatPartialAppend(view);
    Ui(client)->OutputStat(client->GetFstatPartial());
    client->FstatPartialClear();
}

void clientFstatPartial(Client *client, Error *)
{
    client->NewHandler();
    client->FstatPartialAppend(client->GetOutputView());
    // A non-zero return means the user object has dealt with the fields so far, so they are
    // dropped. On zero they stay and clientFstatInfo shows them with the rest of the record.
    if (Ui(client)->OutputStatPartial(client->GetFstatPartial()))
        client->FstatPartialClear();
}

// Asks the user a question and sends the answer under the name in "confirm". The answer leaves in
// one of three forms: digested when "digest" is given, scrambled with a derived key when only
// "mangle" is, and otherwise as text, which is itself hashed if the prompt seems to want a
// password.
void clientPrompt(Client *client, Error *e)
{
    client->FstatPartialClear();
    client->NewHandler();
    StrDict *view = client->GetOutputView();

    // The lookup gets its own Error because a missing "data" is no failure yet: the prompt may
    // come as a marshalled message instead. It becomes the handler's error further down only if
    // that message is empty as well.
    Error dataError;
    StrPtr *data = view->GetVar("data", &dataError);
    StrPtr *confirm = client->GetVar("confirm", e);
    StrPtr *truncate = client->GetVar("truncate");
    StrPtr *noecho = client->GetVar("noecho");
    StrPtr *noprompt = client->GetVar("noprompt");
    StrPtr *digest = client->GetVar("digest");
    StrPtr *mangle = client->GetVar("mangle");
    StrPtr *user = client->GetVar("user");

    QuestionMarkView ques(client);
    Error msg;
    if (!e->Test() && !data)
        msg.UnMarshall1(ques.Get());
    if (!e->Test() && !msg.GetErrorCount() && dataError.GetSeverity() >= E_WARN)
        *e = dataError;
    if (e->Test()) {
        Report(client, e);
        return;
    }

    // The prompt's own text decides, with "noecho", whether a clear answer goes as its MD5.
    StrBuf promptText;
    if (data)
        promptText.Set(*data);
    else
        msg.Fmt(promptText, EF_PLAIN);
    StrOps::Lower(promptText);
    // The text was lowercased above, so "Enter Password:" matches "pass" just as "password" does.
    // The test runs on the prompt as worded for the user, which is why "noecho" counts by itself
    // too.
    bool hashClear = noecho || std::strstr(promptText.Text(), "pass");
    bool protectedForm = mangle || digest || hashClear;
    // What the server accepts as the password is never traced, whatever it is called.
    std::optional<ZVDebug::SecretScope> secret;
    // The scope is held in an optional declared at function level, so it lasts through the hashing
    // and the Confirm call and not just to the end of this if.
    if (protectedForm)
        secret.emplace();

    StrBuf rsp;
    // Declared after rsp, so it is destroyed first and wipes the buffer while that still exists,
    // on the early returns as well.
    Wiper wiper(rsp);
    if (noprompt) {
        // An answer first sent digested or scrambled is never sent again in clear.
        if (protectedForm || !client->GetLastPromptProtected())
            rsp.Set(client->GetLastPromptResponse());
    } else {
        ClientUser *ui = Ui(client);
        if (data)
            ui->Prompt(*data, rsp, noecho ? 1 : 0, e);
        else
            ui->Prompt(&msg, rsp, noecho ? 1 : 0, e);
        client->SetLastPromptProtected(protectedForm);
    }
    // What is kept is the answer as typed, before hashing, because a later "noprompt" request may
    // bring another digest or key and must be worked out afresh.
    client->GetLastPromptResponse().Set(rsp);
    if (e->Test())
        return;

    int level = client->GetServerProtocol();
    // An empty answer takes the other branch even when a digest or scrambling was asked for, and
    // is sent as an empty string.
    if ((mangle || digest) && rsp.Length()) {
        if (CharSetCvt *cvt = client->GetOutputToUtf8()) {
            int len = 0;
            if (const char *utf8 = cvt->FastCvt(rsp.Text(), rsp.Length(), &len))
                rsp.Set(utf8, static_cast<unsigned>(len));
        }
        // The limit of 16 counts bytes after the conversion to UTF-8, and the cut comes before
        // hashing, so the order of these steps decides which digest results.
        if (truncate && rsp.Length() > 16)
            rsp.Set(rsp.Text(), 16);
        if (digest) {
            MD5::Of(rsp, rsp);
            // The plain digest of the password is saved before the server's value is mixed in,
            // since the scrambling branch later uses it as key material for a new password.
            if (level >= 20)
                client->GetLastPasswordDigest().Set(rsp);
            if (digest->Length())
                MD5::Of(rsp, rsp, digest);
            // The address is reported as "daddr" whenever it is known, but goes into the hash only
            // from protocol level 29. At that level the answer is hashed up to three times: alone,
            // with the "digest" value if that is not empty, then with the address.
            if (StrPtr *address = client->GetPeerAddress(2)) {
                client->SetVar("daddr", *address);
                if (level >= 29)
                    MD5::Of(rsp, rsp, address);
            }
            client->SetVar("data", rsp);
        } else {
            // The key is the MD5 of a joined text: "mangle", then the user, then the saved
            // password digest. With "abc" and "joe" it starts as "abcjoe". The order matters,
            // because the other side must arrive at the same key.
            StrBuf keyText(*mangle);
            if (user)
                keyText.Append(user);
            StrBuf &last = client->GetLastPasswordDigest();
            if (level >= 20 && last.Length()) {
                keyText.Append(&last);
                // With "data2" present the saved digest is used for this key and then forgotten,
                // so later prompts build their key without it until another digest prompt sets it
                // again.
                if (client->GetVar("data2"))
                    last.Clear();
            }
            StrBuf key, scrambled;
            MD5::Of(key, keyText);
            Mangle().In(rsp, key, scrambled, e);
            if (e->Test())
                return;
            client->SetVar("data", scrambled);
        }
    } else {
        // An empty answer is left empty and not turned into the digest of nothing. The result is
        // stored through the view, as clear text may need converting, whereas the digested and
        // scrambled forms go directly to the client.
        if (rsp.Length() && hashClear)
            MD5::Of(rsp, rsp);
        view->SetVar("data", rsp);
    }
    StrBuf reply(*confirm);
    client->Confirm(&reply);
}

void clientInputData(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *confirm = client->GetVar("confirm", e);
    if (!confirm)
        return;
    // The reply name is copied before the user's input is read and "data" is set, so it no longer
    // depends on the message's variables.
    StrBuf reply(*confirm);
    StrBuf input;
    Ui(client)->InputData(&input, e);
    client->GetOutputView()->SetVar("data", input);
    client->Confirm(&reply);
}

// Writes the server's text to a temporary file, lets the user edit it and sends the result back.
// Without "confirm" the text is still opened in the editor, but a success sends no reply.
void clientEditData(Client *client, Error *e)
{
    StrPtr *data = client->GetVar("data", e);
    if (!data)
        return;
    StrPtr *confirm = client->GetVar("confirm");
    StrPtr *decline = client->GetVar("decline");
    bool compare = client->GetVar("compare") != nullptr;

    ClientUser *ui = Ui(client);
    StrBuf edited;
    std::unique_ptr<FileSys> file(ui->File(FTYPE_UNICODE));
    if (!file) {
        e->Set(MsgClient::Fatal);
    } else {
        file->contentCharSet = client->ContentCharset();
        file->SetDeleteOnClose();
        file->MakeGlobalTemp();
        if (confirm)
            file->perms = FPERM_OWNER_READWRITE;
        file->Translator(client->GetDialogCvt());
        file->WriteFile(data, e);
        if (!e->Test())
            ui->Edit(file.get(), e);
        // The translator is turned round between writing and reading: the file holds the user's
        // charset, while the reply must be in the form the data came in.
        file->Translator(client->GetDialogCvtReverse());
        if (!e->Test())
            file->ReadFile(&edited, e);
        // Closing deletes the temporary file, so this must come after the text has been read back.
        // It is gone before the reply is sent.
        file.reset();
    }

    // A failure at any step above answers "decline" in place of "confirm". If the chosen name was
    // not supplied, no reply goes out and just the error report below remains.
    StrPtr *replyTo = e->Test() ? decline : confirm;
    if (replyTo) {
        StrBuf reply(*replyTo);
        if (compare)
            client->SetVar("compare", edited == *data ? "same" : "diff");
        client->SetVar("data", edited);
        client->Confirm(&reply);
    }
    // The error is shown, counted and cleared here, so the caller sees a clean Error and does not
    // handle the same failure a second time.
    if (e->GetSeverity() != E_EMPTY) {
        client->CountError();
        ui->HandleError(e);
        e->Clear();
        client->ClearPromptAnswers();
    }
}

void clientPing(Client *client, Error *e)
{
    if (e->Test())
        return;
    if (StrPtr *fileSize = client->GetVar("fileSize")) {
        long long n = fileSize->Atoi64();
        // The requested size is held between 0 and 1000000 so that a message cannot ask for an
        // arbitrary allocation: 5000000 becomes 1000000, and -1 becomes 0, which sends an empty
        // "desc".
        n = n < 0 ? 0 : n > 1000000 ? 1000000 : n;
        StrBuf payload;
        std::memset(payload.AppendRoom(static_cast<int>(n)), 'b', static_cast<size_t>(n));
        payload.NulTerminate();
        client->SetVar("desc", payload);
    }
    // Variables that came with the ping are sent back unchanged; those absent from the request
    // stay absent from the reply.
    for (const char *name : {"fileSize", "value", "blockCount", "token", "tag", "time"})
        if (StrPtr *v = client->GetVar(name))
            client->SetVar(name, *v);
    client->Invoke("dm-Ping");
}

void clientProgress(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *handle = client->GetVar("handle", e);
    if (!handle)
        return;
    ProgressHandle *registered = client->GetHandlers()->Get<ProgressHandle>(handle, e, false);
    if (e->Test())
        return;
    // Owns a newly created progress until it is installed at the end, so the early returns free
    // it. A progress that was already registered is not owned here.
    std::unique_ptr<ClientProgress> fresh;
    ClientProgress *progress;
    if (registered) {
        progress = registered->Get();
    } else {
        StrPtr *type = client->GetVar("type", e);
        if (!type)
            return;
        fresh.reset(Ui(client)->CreateProgress(type->Atoi()));
        // A user object that returns no progress object is accepted: the message is ignored
        // without an error.
        if (!fresh)
            return;
        progress = fresh.get();
    }
    if (StrPtr *desc = client->GetVar("desc")) {
        StrPtr *units = client->GetVar("units");
        progress->Description(desc, units ? units->Atoi() : 0);
    }
    if (StrPtr *total = client->GetVar("total"))
        progress->Total(static_cast<long>(ClampedDecimal(total)));
    if (StrPtr *update = client->GetVar("update"))
        progress->Update(static_cast<long>(ClampedDecimal(update)));
    if (StrPtr *done = client->GetVar("done")) {
        // A "done" of 0 is passed on as 1 and other values as 2. If the progress began and ended
        // in this one message, registered is null, the delete does nothing and fresh frees the
        // object.
        progress->Done(done->Atoi() == 0 ? 1 : 2);
        delete registered;
        return;
    }
    if (fresh) {
        StrBuf name(*handle);
        auto *holder = new ProgressHandle(fresh.release());
        client->GetHandlers()->Install(&name, holder, e);
        if (e->Test())
            delete holder;
    }
}

// Receives one piece of a large value. The first piece for a handle creates and registers the
// collecting object, and later pieces find it by name. The six lookups share one Error, so a
// single missing variable stops the piece before anything is created.
void clientWriteVarPartial(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *data = client->GetVar("data", e);
    StrPtr *offset = client->GetVar("offset", e);
    StrPtr *size = client->GetVar("size", e);
    StrPtr *sequence = client->GetVar("sequence", e);
    StrPtr *count = client->GetVar("count", e);
    if (e->Test())
        return;

    long long total = 0, expected = 0, at = 0, seq = 0;
    // The range checks on count and sequence keep the casts to int further down from cutting off
    // bits. The chain stops at the first unreadable number, leaving later ones at 0.
    bool numbers = Decimal(size, &total) && Decimal(count, &expected) && Decimal(offset, &at) &&
                   Decimal(sequence, &seq) && expected >= 0 && expected <= 0x7FFFFFFF &&
                   seq >= -1 && seq <= 0x7FFFFFFF;

    ClientVarHandle *var = client->GetHandlers()->Get<ClientVarHandle>(handle, e, false);
    if (e->Test())
        return;
    if (!var) {
        Error sizeError;
        auto made = std::make_unique<ClientVarHandle>(numbers ? total : -1,
                                                      static_cast<int>(expected), &sizeError);
        StrBuf name(*handle);
        // The object is registered before sizeError is looked at, so later pieces of a refused
        // value find it instead of creating another. Ownership is released only once Install has
        // succeeded; until then the unique_ptr frees it.
        client->GetHandlers()->Install(&name, made.get(), e);
        if (e->Test())
            return;
        var = made.release();
        if (sizeError.Test()) {
            *e = sizeError;
            return;
        }
    }
    // Once a value has failed, its remaining pieces are dropped quietly, so one failure is not
    // reported again for every piece still on its way.
    if (var->Failed())
        return;
    if (!numbers) {
        var->SetFailed(e);
        return;
    }
    var->AddPiece(static_cast<int>(seq), at, *data, e);
}

void clientFlush1(Client *client, Error *e)
{
    // A hard flush first sends the files waiting in the agent's batch, so their results precede
    // the "flush2" answer. The message's variables are then copied into that answer.
    if (client->GetVar("flushHard")) {
        ClientAltSyncHandler *agent = ClientAltSyncHandler::PeekAltSyncHandler(client);
        if (agent && agent->Batching() && agent->PendingCount())
            agent->FlushSyncBatch(e);
    }
    client->CopyVars();
    client->Invoke("flush2");
}

// Ends the command. EndDispatch comes last because the statistics and the waiting batch still have
// to be sent while the command is running.
void clientRelease(Client *client, Error *)
{
    client->ConditionalInvokeStats();
    // Files still waiting in the agent's batch are sent and answered, not dropped.
    ClientAltSyncHandler *agent = ClientAltSyncHandler::PeekAltSyncHandler(client);
    if (agent && agent->Batching() && agent->PendingCount()) {
        Error fe;
        agent->FlushSyncBatch(&fe);
        client->OutputError(&fe);
    }
    StrRef statsName("cdcStats");
    // The transfer counters are cleared if they exist, so the next command on this connection does
    // not add to this one's figures. Nothing is created when they are absent.
    if (auto *stats = client->GetHandlers()->Get<DeltaTransferStats>(&statsName, nullptr, false))
        stats->Clear();
    client->EndDispatch();
}

void clientProtocol(Client *client, Error *)
{
    if (StrPtr *xfiles = client->GetVar("xfiles"))
        client->SetFileTypeLevel(xfiles->Atoi());
    // "server2" takes precedence over "server" when both are present. With neither, the protocol
    // levels set earlier stay as they are.
    StrPtr *level = client->GetVar("server2");
    if (!level)
        level = client->GetVar("server");
    if (level) {
        client->SetServerProtocol(level->Atoi());
        client->SetServerProtocolLevel(level->Atoi());
    }
    StrPtr *security = client->GetVar("security");
    StrPtr *extensions = client->GetVar("extensionsEnabled");
    // Missing variables have different meanings here: "nocase" and "unicode" become false,
    // "security" keeps its current value, and "extensionsEnabled" defaults to 1.
    client->SetServerValues(client->GetVar("nocase") != nullptr,
                            security ? security->Atoi() : client->GetServerSecurity(),
                            client->GetVar("unicode") != nullptr,
                            extensions ? extensions->Atoi() : 1);
    client->SetAccessTokenFlag(client->GetVar("accessToken") != nullptr);
    client->SetStatsFunc(client->GetVar("clientStatsFunc"));
    client->SetDeltaStatsFlag(client->GetVar("deltaStats") != nullptr);
}

void clientFatalError(Client *client, Error *e)
{
    e->Set(MsgClient::Fatal);
    client->CountError();
    client->CountFatal();
    Ui(client)->HandleError(e);
    client->ClearPromptAnswers();
    client->EndDispatch();
    // The rest of the command's messages are still on their way; read as the next command's
    // replies they would answer the wrong command, so the connection goes, as the message says.
    client->DisconnectAfterFatal();
}

// Runs the extension's "zeroSync" hook first and then the configured command, unless the hook
// failed or reported itself as defined.
void clientSyncTrigger(Client *client, Error *e)
{
    StrPtr *zerosync = client->GetVar("zerosync", e);
    if (!zerosync) {
        Report(client, e);
        return;
    }
    if (client->ExtensionsEnabled() && client->GetExtension()) {
        long long result = client->GetExtension()->Run("zeroSync", nullptr, Ui(client), true, e);
        if (e->Test()) {
            Report(client, e);
            return;
        }
        // The result packs two 32-bit numbers: the action in the low half, the defined count in
        // the high half. A result of 0x100000000 gives action 0 and defined 1, so the configured
        // command is skipped.
        int action = static_cast<int>(result & 0xFFFFFFFF);
        int defined = static_cast<int>(result >> 32);
        if (action == CSA_FAIL || defined > 0)
            return;
    }
    const StrPtr &command = client->GetSyncTrigger();
    if (command == "unset")
        return;
    // Split first, expand each word after: a value from the server stays one argument and never
    // reaches a shell.
    RunArgv argv;
    const char *p = command.Text();
    const char *end = p + command.Length();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char *word = p;
        while (p < end && *p != ' ' && *p != '\t')
            ++p;
        // Trailing blanks leave an empty word at the end of the text; stopping here keeps an empty
        // argument from being added.
        if (p == word)
            break;
        StrBuf expanded;
        StrOps::Expand(expanded, StrRef(word, static_cast<int>(p - word)), *client);
        argv.AddArg(expanded);
    }
    RunCommandIo run;
    StrBuf output;
    run.Run(argv, StrRef(""), output, e);
}
