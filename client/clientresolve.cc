// The merge and action-resolve handlers: a merge lives in the handler registry from its open
// message to its close message, where the user or an automatic mode decides and the decision
// is applied and answered. Leans on ClientMerge, ClientResolveA, ClientSvc and ClientUser.
#include "client/clientresolve.h"

#include <memory>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/clientfiletype.h"
#include "client/clientmerge.h"
#include "client/clientresolvea.h"
#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

// How often a decision is asked again after the chosen file could not be put in place.
constexpr int maxSelectRetries = 3;

// A failure of a merge operation: the merge is marked and the user told.
void Fail(Client *client, ClientMerge *merge, Error *e)
{
    // A null merge is accepted, and then only the report is made. The mark matters later:
    // clientWriteMerge ignores data for a marked merge, and clientCloseMerge answers it with the
    // decline.
    if (merge)
        merge->SetError();
    client->OutputError(e);
}

// Reply variables held back until the decision is applied.
struct Vars
{
    void Add(const char *name, const StrPtr *value)
    {
        // A null value adds no entry, so that variable is not sent at all. The value is copied
        // into a StrBuf, while the name stays a bare pointer and must outlive the list, as the
        // string literals used here do.
        if (value)
            list.emplace_back(name, StrBuf(*value));
    }
    void Add(const char *name, const char *value) { list.emplace_back(name, StrBuf(value)); }
    void SetOn(Client *client) const
    {
        for (auto &[name, value] : list)
            client->SetVar(name, value);
    }
    std::vector<std::pair<const char *, StrBuf>> list;
};

// Finds the merge that clientOpenMerge installed under this handle. Callers test the error before
// they use the result.
ClientMerge *FindMerge(Client *client, const StrPtr *handle, Error *e)
{
    return client->GetHandlers()->Get<ClientMerge>(handle, e);
}

} // namespace

// Creates the merge, installs it under the server's handle and opens its files. The order matters:
// once installed, the merge outlives this call, so a failed open leaves a marked merge that the
// later write and close messages can still find.
void clientOpenMerge(Client *client, Error *e)
{
    client->NewHandler();
    StrDict *names = client->GetFileNameView();
    StrPtr *path = names->GetVar("path", e);
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *func = client->GetVar("func", e);
    StrPtr *type = client->GetVar("type");
    StrPtr *type2 = client->GetVar("type2");
    StrPtr *type3 = client->GetVar("type3");
    StrPtr *type4 = client->GetVar("type4");
    StrPtr *showAll = client->GetVar("showAll");
    StrPtr *diffFlags = client->GetVar("diffFlags");
    StrPtr *noBase = client->GetVar("noBase");
    StrPtr *digest = client->GetVar("digest");
    StrPtr *theirTime = client->GetVar("theirTime");
    if (e->Test())
        return;

    // This file object serves only to check the path and to obtain its guard value. It is released
    // before the merge is created, and the guard is carried over to the merge's own file further
    // down.
    std::unique_ptr<FileSys> check(ClientSvc::FileFromPath(client, "path", "type", e));
    if (!check) {
        if (!e->IsFatal())
            client->OutputError(e);
        return;
    }
    int guard = check->guard;
    check.reset();

    // The function name decides first: "client-OpenMerge2" gives kind 0 even when noBase is set.
    // Otherwise noBase gives 2 and its absence gives 1.
    MergeType kind = *func == "client-OpenMerge2" ? 0 : noBase ? 2 : 1;

    // The fallbacks depend on their order, since type3 takes type2 after type2 has had its own
    // default. With only type and type2 sent, the user's file and the base use type, while the
    // result and their file use type2.
    if (!type2)
        type2 = type;
    if (!type3)
        type3 = type2;
    if (!type4)
        type4 = type;
    FileSysType yourType = LookupType(type, e);
    FileSysType resultType = LookupType(type2, e);
    FileSysType theirType = LookupType(type3, e);
    FileSysType baseType = LookupType(type4, e);
    if (e->Test()) {
        // Above protocol 53 a failed type lookup ends the open with the error left in e. At 53 or
        // below the error is dropped and the merge goes on with the types LookupType returned.
        if (client->GetServerProtocol() > 53)
            return;
        e->Clear();
    }

    ClientUser *ui = client->GetUi();
    ClientMerge *merge = ClientMerge::Create(ui, yourType, resultType, theirType, baseType, kind);
    if (showAll)
        merge->SetShowAll();
    if (diffFlags)
        merge->SetDiffFlags(diffFlags);
    if (digest && client->GetServerProtocol() >= 16)
        merge->CopyDigest(digest, e);
    if (theirTime)
        merge->SetTheirModTime(theirTime);

    // Until Install succeeds this function owns the merge and must delete it on failure.
    // Afterwards it stays in the registry until clientCloseMerge deletes it.
    client->GetHandlers()->Install(handle, merge, e);
    if (e->Test()) {
        delete merge;
        return;
    }

    // Only the low four bits of the type are compared. For a Unicode file the three display names
    // are read from the client itself, for other types from the file name view.
    StrDict *nameView = (yourType & 0x0F) == FTYPE_UNICODE ? client : names;
    StrPtr *baseName = nameView->GetVar("baseName");
    StrPtr *theirName = nameView->GetVar("theirName");
    StrPtr *yourName = nameView->GetVar("yourName");
    merge->SetNames(baseName, theirName, yourName);
    merge->KeepNames(baseName, theirName, yourName);

    // The guard has to be in place before Open, which works on this file.
    if (FileSys *yours = merge->GetYourFile())
        yours->guard = guard;
    merge->Open(path, e, ClientSvc::XCharset(client, 0), client->ContentCharset());
    if (e->Test())
        Fail(client, merge, e);
}

// Passes one piece of data to the merge found by its handle; bits is optional. A merge already
// marked as failed swallows the data silently, so one failure does not bring a message for every
// later piece.
void clientWriteMerge(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *data = client->GetVar("data", e);
    StrPtr *bits = client->GetVar("bits");
    if (e->Test())
        return;
    ClientMerge *merge = FindMerge(client, handle, e);
    if (e->Test() || merge->IsError())
        return;
    merge->Write(data, bits, e);
    if (e->Test())
        Fail(client, merge, e);
}

// Ends the exchange: closes the merge's files, gets a decision, applies it with Select and then
// confirms or declines to the server. Any error on the way leads to the decline, if the server
// sent one.
void clientCloseMerge(Client *client, Error *e)
{
    StrPtr *handle = client->GetVar("handle", e);
    StrPtr *mergeConfirm = client->GetVar("mergeConfirm");
    StrPtr *mergeDecline = client->GetVar("mergeDecline");
    StrPtr *mergePerms = client->GetVar("mergePerms");
    StrPtr *mergeAuto = client->GetVar("mergeAuto");
    if (e->Test())
        return;
    ClientMerge *merge = FindMerge(client, handle, e);
    if (e->Test())
        return;
    // Deleting the merge empties its slot and removes the temporaries still left.
    std::unique_ptr<ClientMerge> owned(merge);

    merge->Close(e);
    if (e->Test())
        merge->SetError();

    // This covers a failed Close as well as an open or write that failed earlier. No decision is
    // asked for; an error from Close is still in e and is reported at the end.
    if (merge->IsError()) {
        if (mergeDecline)
            client->Confirm(mergeDecline);
    } else if (mergeConfirm) {
        const StrPtr *reply = mergeConfirm;
        bool asked = false;
        // Only a user's decision is retried. The attempt count starts at 0 and the loop gives up
        // at 3, so the user is asked at most four times.
        for (int attempt = 0;; ++attempt) {
            reply = mergeConfirm;
            if (mergePerms)
                merge->Chmod("rw", e);

            MergeStatus stat;
            asked = false;
            // The words map to force 1, 2 and 0. A missing or unknown mergeAuto goes to the user.
            if (mergeAuto && *mergeAuto == "safe")
                stat = merge->AutoResolve(1);
            else if (mergeAuto && *mergeAuto == "force")
                stat = merge->AutoResolve(2);
            else if (mergeAuto && *mergeAuto == "auto")
                stat = merge->AutoResolve(0);
            else {
                stat = client->GetUi()->Resolve(merge, e);
                asked = true;
            }

            // The reply's variables are set only once the decision is in place: the send
            // buffer cannot take a variable back.
            Vars vars;
            int level = client->GetServerProtocol();
            switch (stat) {
            case 0:
            case 1:
                // Results 0 and 1 both decline. The reply may become null here, in which case
                // nothing is confirmed.
                reply = mergeDecline;
                break;
            case 2:
                vars.Add("digest", merge->GetMergeDigest());
                vars.Add("mergeHow", "merged");
                break;
            case 3:
                // A server below protocol 11 is told "merged" with a digest instead of "edit". The
                // status is changed to 2 as well, so that Select applies the same decision the
                // server hears about.
                if (level >= 11) {
                    vars.Add("mergeHow", "edit");
                } else {
                    vars.Add("digest", merge->GetMergeDigest());
                    vars.Add("mergeHow", "merged");
                    stat = 2;
                }
                break;
            case 4:
                vars.Add("digest", merge->GetTheirDigest());
                vars.Add("mergeHow", "theirs");
                // Tells the server what taking their file discards. With any chunk of the user's
                // own or any conflict it is "yes"; with 0, 0 and 3 of theirs it is "theirs"; with
                // none of the three it is "no".
                vars.Add("force", merge->GetYourChunks() || merge->GetConflictChunks() ? "yes"
                                  : merge->GetTheirChunks()                            ? "theirs"
                                                                                       : "no");
                break;
            case 5:
                vars.Add("digest", merge->GetYourDigest());
                vars.Add("mergeHow", "yours");
                break;
            default:
                break;
            }

            // Skipped when an earlier step of this round failed, so no file is put in place on a
            // decision that went wrong.
            if (!e->Test())
                merge->Select(stat, e);
            if (!e->Test()) {
                vars.SetOn(client);
                break;
            }
            // The reply is compared by pointer, which tells whether the decline was chosen,
            // whatever its text. Leaving here keeps the error in e, and that turns the reply into
            // the decline below.
            if (!asked || reply == mergeDecline || attempt >= maxSelectRetries)
                break;
            client->OutputError(e);
        }
        // Replaces the "rw" set before the decision with the permissions the server asked for. It
        // runs before the reply is sent, so a failure here can still change the answer to a
        // decline.
        if (!e->Test() && mergePerms)
            merge->Chmod(mergePerms->Text(), e);
        if (e->Test())
            reply = mergeDecline;
        if (reply)
            client->Confirm(reply);
    }

    if (e->Test()) {
        merge->SetError();
        client->OutputError(e);
    }
}

// Handles a resolve that is about an action and not about file content. The server's texts fill a
// ClientResolveA, the user interface returns a status, and the answer goes back as rUserResult
// with confirm or decline.
void clientActionResolve(Client *client, Error *e)
{
    static const char *const texts[] = {
        "rActionMerge",
        "rActionYours",
        "rActionTheirs",
        "rPromptMerge",
        "rPromptYours",
        "rPromptTheirs",
        "rOptMerge",
        "rOptYours",
        "rOptTheirs",
        "rOptHelp",
        "rOptSkip",
        "rOptAuto",
        "rActionType",
        "rPromptType",
        "rUserHelp",
        "rUserPrompt",
        "rUserError",
        "rMoveReaddIntegConflictIgnored",
        "rMoveReaddIntegConflictSkip",
    };
    StrPtr *actionType = client->GetVar("rActionType", e);
    StrPtr *autoResult = client->GetVar("rAutoResult", e);
    StrPtr *preview = client->GetVar("preview");
    StrPtr *confirm = client->GetVar("confirm");
    StrPtr *decline = client->GetVar("decline");
    // A preview sends no answer, so only a real resolve needs both reply names.
    if (!e->Test() && !preview && (!confirm || !decline))
        e->Set(MsgSupp::NoParm) << "confirm/decline";
    if (e->Test()) {
        client->OutputError(e);
        return;
    }
    if (!actionType->Length())
        return;

    ClientUser *ui = client->GetUi();
    ClientResolveA resolve(ui);
    // Entry i here receives the text named by texts[i], so both lists must keep the same order and
    // length. For example, index 12 pairs "rActionType" with Type(). A text the server did not
    // send leaves its field untouched.
    Error *fields[] = {
        &resolve.MergeAction(), &resolve.YoursAction(), &resolve.TheirAction(),
        &resolve.MergePrompt(), &resolve.YoursPrompt(), &resolve.TheirPrompt(),
        &resolve.MergeOpt(),    &resolve.YoursOpt(),    &resolve.TheirOpt(),
        &resolve.HelpOpt(),     &resolve.SkipOpt(),     &resolve.AutoOpt(),
        &resolve.Type(),        &resolve.TypePrompt(),  &resolve.Help(),
        &resolve.Prompt(),      &resolve.UsageError(),  &resolve.IgnoredNotice(),
        &resolve.SkipNotice(),
    };
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i)
        if (StrPtr *v = client->GetVar(texts[i])) {
            fields[i]->UnMarshall2(*v);
            fields[i]->Snap();
        }
    // Any value other than the three named options becomes 1, skip.
    resolve.SetAutoResult(*autoResult == "rOptTheirs"  ? 4
                          : *autoResult == "rOptMerge" ? 2
                          : *autoResult == "rOptYours" ? 5
                                                       : 1);

    MergeStatus stat = ui->Resolve(&resolve, preview ? 1 : 0, e);
    // A failed dialogue is shown and cleared here, and status 0 then takes the default branch
    // below, so the server still gets its decline.
    if (e->Test()) {
        ui->Message(e);
        e->Clear();
        stat = 0;
    }
    if (preview)
        return;

    const StrPtr *reply = confirm;
    switch (stat) {
    case 2:
        client->SetVar("rUserResult", "rOptMerge");
        break;
    case 5:
        client->SetVar("rUserResult", "rOptYours");
        break;
    case 4:
        client->SetVar("rUserResult", "rOptTheirs");
        break;
    default:
        // Covers skip, failure and any other status: the result reads as a skip and the decline is
        // sent.
        client->SetVar("rUserResult", "rOptSkip");
        reply = decline;
        break;
    }
    client->Confirm(reply);
}
