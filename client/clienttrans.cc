// The Client's charset translation: the views through which variables are set and read in the
// user's charsets, the dialog converters, the charset decision, and the command's arguments.
#include <cstring>

#include "client/client.h"
#include "i18n/charsetcvt.h"
#include "i18n/charsetcvtcache.h"
#include "i18n/globalcharset.h"
#include "i18n/transdict.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "support/strarray.h"
#include "sys/enviro.h"

// The value -2 means "take it from another setting": dialog and content take output, then fnames
// takes the content just settled, so content must be resolved first. For example (5, 0, -2, -2)
// ends as output 5, content 0, fnames 0, dialog 5.
void Client::SetTrans(int output, int content, int fnames, int dialog)
{
    charsetUndetermined = 0;
    if (dialog == -2)
        dialog = output;
    if (content == -2)
        content = output;
    if (fnames == -2)
        fnames = content;

    // The old dictionaries and converters must go before their pointers are overwritten below.
    // This also puts both views back on the Client, which the all-zero return relies on.
    if (translationOn)
        CleanupTrans();

    if (!output && !content && !fnames && !dialog) {
        contentCharset = 0;
        GlobalCharSet::Set(0);
        return;
    }

    translationOn = 1;
    enviro->SetCharSet(fnames);
    contentCharset = content;
    outputCharset = output;
    GlobalCharSet::Set(fnames);

    // A working directory nobody set explicitly is fetched again and the configuration reloaded
    // from it. This has to follow the charset changes above, so that both steps run under the new
    // file name charset.
    if (cwdNotExplicit) {
        cwd.Clear();
        enviro->Config(GetCwd());
    }

    if (output) {
        if (CharSetCvt *cvt = CharSetCvt::FindCvt(CharSetApi::UTF_8, output)) {
            outputTrans = new TransDict(this, cvt, &transError);
            outputView = outputTrans;
            // With equal charsets one dictionary serves both views, and fnameTrans stays null, so
            // CleanupTrans deletes it once.
            if (fnames == output)
                fnameView = outputTrans;
        }
    }
    if (fnames && fnames != output) {
        if (CharSetCvt *cvt = CharSetCvt::FindCvt(CharSetApi::UTF_8, fnames)) {
            fnameTrans = new TransDict(this, cvt, &transError);
            fnameView = fnameTrans;
        }
    }
    if (dialog) {
        fromDialogUtf8 = CharSetCvt::FindCvt(CharSetApi::UTF_8, dialog);
        if (fromDialogUtf8)
            toDialogUtf8 = fromDialogUtf8->ReverseCvt();
    }
}

void Client::CleanupTrans()
{
    // Views point at the Client before the dictionaries go, so no VSetVar reaches a dead one.
    outputView = this;
    fnameView = this;
    delete outputTrans;
    delete fnameTrans;
    outputTrans = fnameTrans = nullptr;
    // These two came from FindCvt and ReverseCvt, not from the converter cache, so they are
    // deleted here.
    delete fromDialogUtf8;
    delete toDialogUtf8;
    fromDialogUtf8 = toDialogUtf8 = nullptr;
    translationOn = 0;
    contentCharset = 0;
    outputCharset = 0;
    enviro->SetCharSet(0);
}

int Client::ContentCharset()
{
    // A "charset" variable, when present, overrides the charset chosen by SetTrans.
    if (StrPtr *cs = GetVar("charset"))
        return cs->Atoi();
    return contentCharset;
}

int Client::GuessCharset()
{
    return CharSetApi::Discover(enviro);
}

void Client::ApplyCharset(const char *name, Error *e)
{
    int cs = CharSetApi::Lookup(name, enviro);
    // An unknown name returns before SetTrans, so the translation in force stays as it was.
    if (cs < 0) {
        e->Set(MsgClient::UnknownCharset) << name;
        return;
    }
    SetTrans(cs, -2, -2, -2);
}

void Client::SetupUnicode(Error *e)
{
    if (!charsetUndetermined || !GetCharset().Length())
        return;
    // Cleared here as well as in SetTrans, because an unknown charset name never gets that far and
    // would otherwise be tried again on the next call.
    charsetUndetermined = 0;
    ApplyCharset(GetCharset().Text(), e);
}

void Client::LateUnicodeSetup(const char *charsetName, Error *e)
{
    charsetUndetermined = 0;
    ApplyCharset(charsetName, e);
}

void Client::LearnUnicode(Error *e)
{
    const char *value = serverUnicode ? "auto" : "none";
    charset.Set(value);
    // The choice is saved only when there is a variable name to save it under. The clearing below
    // comes before ApplyCharset, so an error from applying the charset still reaches the caller.
    if (charsetVar.Length())
        enviro->Set(charsetVar.Text(), value, e);
    // Failing to remember the choice must not fail the connection.
    e->Clear();
    errors = 0;
    charsetUndetermined = 0;
    ApplyCharset(value, e);
}

void Client::VSetVar(const StrPtr &var, const StrPtr &val)
{
    // The output view's own entry for this name is dropped first, so it cannot hide the new value
    // stored in the Client.
    if (outputView != this)
        outputView->RemoveVar(var);
    Rpc::VSetVar(var, val);
}

// Keeps two forms of the arguments: sendArgs in UTF-8 for sending, and the ordinary argument list,
// set through the output dictionary when one is active. Without one, both get the text as given.
void Client::SetArgv(int argc, char *const *argv)
{
    sendArgs->Clear();
    if (!translationOn || outputView == this) {
        for (int i = 0; i < argc; ++i)
            sendArgs->Put()->Set(argv[i]);
        StrDict::SetArgv(argc, argv);
        return;
    }
    CharSetCvt *cvt = CharSetCvt::FindCachedCvt(cvtCache.get(), outputCharset, CharSetApi::UTF_8);
    for (int i = 0; i < argc; ++i) {
        int len = 0;
        const char *t =
            cvt ? cvt->FastCvt(argv[i], static_cast<int>(std::strlen(argv[i])), &len) : argv[i];
        // An argument that cannot be converted becomes "?" instead of being left out, so the count
        // and positions still match argv.
        if (cvt && !t)
            sendArgs->Put()->Set("?");
        else if (cvt)
            sendArgs->Put()->Set(t, static_cast<unsigned>(len));
        else
            sendArgs->Put()->Set(t);
    }
    outputTrans->SetArgv(argc, argv);
}

const StrPtr *Client::GetSendArgv(int i)
{
    return sendArgs->Get(i);
}

int Client::GetSendArgc()
{
    return sendArgs->Count();
}

void Client::SetThroughView(StrDict *view, const char *name, const StrPtr &value)
{
    view->SetVar(name, value);
    // When a translation error is recorded, the value is set again through the output view, unless
    // that was the view just used.
    if (transError.Test() && view != outputView)
        outputView->SetVar(name, value);
}

StrDict *Client::GetOutputView()
{
    return outputView;
}

CharSetCvt *Client::GetOutputToUtf8()
{
    if (!translationOn || !outputCharset)
        return nullptr;
    return CharSetCvt::FindCachedCvt(cvtCache.get(), outputCharset, CharSetApi::UTF_8);
}
