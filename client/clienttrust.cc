// The trust command: the server's key fingerprint under its numeric address and, for a
// certificate that names the host, under its host name, kept in the trust file.
#include "client/clienttrust.h"

#include "client/client.h"
#include "client/clientuser.h"
#include "msgs/msgclientlocal.h"
#include "msgs/msgrpc.h"
#include "msgs/msgsupp.h"
#include "net/netsslcredentials.h"
#include "support/error.h"
#include "support/options.h"
#include "support/strbuf.h"
#include "support/ticket.h"
#include "support/zvtunable.h"

namespace {

// --delete, --force, --status, --yes and --no; the table's --value and --replacement rows take
// other letters, so those two are offered as -i and -r only.
const int trustLongOptions[] = {100, 102, 1123, 1175, 1176, 0};

// Entries are filed under one of these two fixed names in place of a user name, which keeps
// trusted and replacement fingerprints apart under the same key.
const StrRef TrustedName("**++**");
const StrRef ReplacementName("++++++");

void Text(ClientUser *ui, const StrPtr &text)
{
    if (ui)
        ui->OutputText(text.Text(), text.Length());
}

void Show(ClientUser *ui, Error *e)
{
    if (ui)
        ui->Message(e);
}

// The entries of both keys: the numeric address unless trust is by host name only, then the
// host name when there is one.
void Store(const StrPtr &file, const StrPtr &keyA, const StrPtr &keyB, const StrPtr &name,
           const StrPtr &value, bool numeric, Error *e)
{
    if (numeric) {
        Ticket t(&file);
        t.UpdateTicket(keyA, name, value, 0, e);
    }
    // The host name entry is written only if the address entry raised no error, so a failure stops
    // at the first one.
    if (!e->Test() && keyB.Length()) {
        Ticket t(&file);
        t.UpdateTicket(keyB, name, value, 0, e);
    }
}

void Remove(const StrPtr &file, const StrPtr &keyA, const StrPtr &keyB, const StrPtr &name,
            Error *e)
{
    {
        // Unlike Store, this takes no numeric flag: the address entry is removed even when trust
        // is by host name only.
        Ticket t(&file);
        t.UpdateTicket(keyA, name, StrRef(""), 1, e);
    }
    if (!e->Test() && keyB.Length()) {
        Ticket t(&file);
        t.UpdateTicket(keyB, name, StrRef(""), 1, e);
    }
}

} // namespace

void ReportPeerKey(Client *client, const StrPtr &description, const StrPtr &fingerprint)
{
    StrBuf out;
    out << "The fingerprint of the server of your ZVPORT setting\n"
        << description << " is not known.\n"
        << "That fingerprint is " << fingerprint << "\n";
    Text(client->GetUi(), out);
}

void clientTrustHelp(Error *e)
{
    e->Set(MsgClientLocal::trustHelp);
    // A plain ClientUser prints the text, so the help needs no Client or connection.
    ClientUser console;
    console.Message(e);
    e->Clear();
}

// Works out the keys for the connected server, then checks its fingerprint against the trust file.
// The options decide whether to list, install, remove or add an entry. Listing and installing
// return early; everything after them depends on the result of the check.
void clientTrust(Client *client, Error *e)
{
    ClientUser *ui = client->GetUi();
    int argc = client->GetArgc();
    StrPtr *argv = client->GetArgv();
    Options opts;
    opts.ParseLong(argc, argv, "hyndflri:", trustLongOptions, Options::OPT_NONE,
                   MsgClientLocal::trustUsage, e);
    if (e->Test())
        return;

    // At most one of these actions may be given: -y with -d counts 2 and is refused. -f and -r are
    // not counted, since they modify an action.
    int exclusive = 0;
    for (char c : {'y', 'n', 'd', 'l', 'h', 'i'})
        exclusive += opts.GetValue(c, 0, 0) != nullptr;
    if (exclusive > 1) {
        e->Set(MsgSupp::TooMany);
        e->Set(MsgClientLocal::trustUsage);
        return;
    }
    bool force = opts.GetValue('f', 0, 0);
    bool replacement = opts.GetValue('r', 0, 0);
    StrPtr *install = opts.GetValue('i', 0, 0);

    if (opts.GetValue('h', 0, 0)) {
        e->Set(MsgClientLocal::trustHelp);
        Show(ui, e);
        e->Clear();
        return;
    }

    StrBuf fingerprint;
    client->GetPeerFingerprint(fingerprint);
    NetSslCredentials *cert = client->GetPeerCredentials();
    // Without a fingerprint and credentials there is nothing to trust. The message is shown here
    // and e cleared, so the caller does not see it as an error.
    if (!fingerprint.Length() || !cert) {
        e->Set(MsgClientLocal::trustNotSSL);
        Show(ui, e);
        e->Clear();
        return;
    }

    StrBuf keyA, keyB;
    if (StrPtr *a = client->GetPeerAddress(2))
        keyA.Set(*a);
    // Setting 0 uses the address only, 2 the host name only, and any other value both. For a
    // self-signed certificate or a missing host name, 2 stops with an error, while 1 goes on with
    // the address alone.
    int byName = zvtunable.Value(ZVT_SSL_CLIENT_TRUST_NAME);
    if (byName) {
        StrPtr *named = client->GetPeerAddress(6);
        if (cert->IsSelfSigned() || !named || !named->Length()) {
            if (byName == 2)
                e->Set(MsgClientLocal::trustNoSelfSigned);
        } else {
            keyB.Set(*named);
            StrBuf host, numeric;
            if (StrPtr *h = client->GetPeerAddress(4))
                host.Set(*h);
            if (StrPtr *n = client->GetPeerAddress(0))
                numeric.Set(*n);
            // A certificate that does not match the host only drops the host name key; the reason
            // stays in this local error and is not reported.
            Error subject;
            cert->ValidateSubject(&host, &numeric, &subject);
            if (subject.Test())
                keyB.Clear();
        }
    }
    if (e->Test())
        return;

    // With -r, the listing, storing and removing below all work on the replacement entries.
    const StrRef &name = replacement ? ReplacementName : TrustedName;
    StrBuf description;
    description << "'" << client->GetPort() << "' (" << (keyB.Length() ? keyB : keyA) << ")";
    const StrPtr &file = client->GetTrustFile();
    bool numeric = byName != 2;

    if (opts.GetValue('l', 0, 0)) {
        StrBuf list;
        Ticket t(&file);
        t.ListUser(name, list);
        Text(ui, list);
        return;
    }

    // Kept apart from e, because an unknown or mismatched key is an expected answer here and not a
    // failure of the command.
    Error check;
    client->CheckKnownHost(&check, StrRef(file.Text()));
    bool unknown = check.CheckId(MsgRpc::HostKeyUnknown);
    bool mismatch = check.CheckId(MsgRpc::HostKeyMismatch);

    auto added = [&] {
        StrBuf line;
        line << "Added trust for ZVPORT " << description << "\n";
        Text(ui, line);
    };
    auto removeAll = [&] {
        Remove(file, keyA, keyB, name, e);
        if (!e->Test()) {
            StrBuf line;
            line << "Removed trust for ZVPORT " << description << "\n";
            Text(ui, line);
        }
    };

    // Stores the fingerprint given with -i, not the one the server presented, and asks no
    // question. The state of the current key is shown first for information only.
    if (install) {
        if (unknown)
            ReportPeerKey(client, description, fingerprint);
        else if (check.Test())
            Show(ui, &check);
        Store(file, keyA, keyB, name, *install, numeric, e);
        if (!e->Test())
            added();
        return;
    }

    // The key is already known, so only -d has an effect here; -f, -y and -n change nothing.
    if (!check.Test()) {
        if (opts.GetValue('d', 0, 0))
            removeAll();
        else
            Text(ui, StrRef("Trust already established.\n"));
        return;
    }

    if (unknown)
        ReportPeerKey(client, description, fingerprint);
    else
        Show(ui, &check);

    if (opts.GetValue('d', 0, 0)) {
        removeAll();
        return;
    }
    // Declining counts as an error, as does a refused prompt below, so the outcome differs from
    // trust being established.
    if (opts.GetValue('n', 0, 0)) {
        client->CountError();
        return;
    }
    // -y does not override a mismatch. On a changed key -y alone stops here, -f alone goes on to
    // the question, and -f with -y stores without asking.
    if (mismatch && !force) {
        Text(ui, StrRef("Can't trust mismatched ZVPORT key without the '-f' force option.\n"));
        client->CountError();
        return;
    }
    if (!opts.GetValue('y', 0, 0)) {
        StrBuf answer;
        Error pe;
        if (ui)
            ui->Prompt(StrRef("Are you sure you want to establish trust (yes/no)? "), answer, 0,
                       &pe);
        // Only "y" or "yes" agrees; any other answer, a failed prompt or the lack of a user
        // interface leaves the trust file unchanged.
        if (!ui || pe.Test() || (answer != "y" && answer != "yes")) {
            client->CountError();
            return;
        }
    }
    Store(file, keyA, keyB, name, fingerprint, numeric, e);
    // The error stays in e for the caller and is also counted, and the success line is skipped.
    if (e->Test()) {
        client->CountError();
        return;
    }
    added();
}
