// ClientResolveA: the suggestion under each force and the console dialogue that shows the
// server's texts and compares the answer with its option texts.
#include "client/clientresolvea.h"

#include "client/clientuser.h"
#include "support/strbuf.h"

namespace {

// A text is present when the server sent it.
bool Present(const Error &e)
{
    return e.GetErrorCount() > 0;
}

// Formats a message as plain text; an absent one gives an empty string.
StrBuf Text(const Error &e)
{
    StrBuf s;
    if (Present(e))
        e.Fmt(s, EF_PLAIN);
    return s;
}

} // namespace

// Force 0 takes the suggestion as it is, 1 takes it only when it is theirs (4) or yours (5), and 2
// turns a skip into a merge. A suggested merge (2) thus gives 2, 1 and 2 under the three forces.
MergeStatus ClientResolveA::AutoResolve(MergeForce force) const
{
    switch (force) {
    case 0:
        return suggest;
    case 1:
        return suggest == 4 || suggest == 5 ? suggest : 1;
    case 2:
        return suggest == 1 ? 2 : suggest;
    default:
        return 1;
    }
}

void ClientResolveA::Show(const Error &with, const StrPtr &text)
{
    // The argument is added to a copy, so the stored prompt stays unfilled and can be used again
    // in the next round.
    Error msg(with);
    msg << text;
    ui->Message(&msg);
}

void ClientResolveA::Show(const Error &with, const Error &text)
{
    Show(with, Text(text));
}

MergeStatus ClientResolveA::Resolve(int preview, Error *e)
{
    StrBuf optSkip = Text(skipO), optAuto = Text(autoO), optTheirs = Text(theirO),
           optYours = Text(yoursO), optMerge = Text(mergeO), optHelp = Text(helpO);
    // An empty answer will mean this option. A suggestion other than 2, 4 or 5 defaults to skip.
    const StrBuf &dflt = suggest == 2   ? optMerge
                         : suggest == 4 ? optTheirs
                         : suggest == 5 ? optYours
                                        : optSkip;

    if (Present(ignored))
        Show(prompt, ignored);
    // Unlike the ignored notice, which is shown before the dialogue goes on, this one ends it with
    // a skip and no question.
    if (Present(skipped)) {
        Show(prompt, skipped);
        return 1;
    }

    for (;;) {
        if (Present(type))
            Show(typeP, type);
        if (Present(theirA))
            Show(theirP, theirA);
        if (Present(yoursA))
            Show(yoursP, yoursA);
        if (Present(mergeA))
            Show(mergeP, mergeA);
        if (preview)
            return 1;

        Error ask(prompt);
        ask << dflt;
        StrBuf question, answer;
        ask.Fmt(question, EF_PLAIN);
        ui->Prompt(question, answer, 0, e);
        // Status 0 with the error set tells a failed prompt apart from a chosen skip, which is 1.
        if (e->Test())
            return 0;
        if (!answer.Length())
            answer.Set(dflt);

        if (answer == optSkip)
            return 1;
        // Accepting the suggestion needs one: when it is skip, this answer falls through to the
        // later tests.
        if (answer == optAuto && suggest != 1)
            return suggest;
        // An option counts only when its action was sent. Otherwise its text ends in the usage
        // error and the question is asked again.
        if (answer == optTheirs && Present(theirA))
            return 4;
        if (answer == optYours && Present(yoursA))
            return 5;
        if (answer == optMerge && Present(mergeA))
            return 2;
        // A plain "h" works whatever the help option's text is, unless an earlier option already
        // matched it.
        if (answer == optHelp || answer == "h")
            Show(help, type);
        else
            Show(error, answer);
    }
}
