// The handlers of the server's authentication functions: the login challenge answered with
// tokens so that no password crosses the connection, a new ticket or password stored, defined or
// shown, and single sign-on credentials from the user's ClientSSO or the ZVLOGINSSO command.
// Leans on Client, ClientUser, MD5, SHA-256, Mangle, Ticket and RunCommandIo.
#include "client/clientauth.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientscript.h"
#include "client/clientsso.h"
#include "client/clientuser.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "support/digester.h"
#include "support/error.h"
#include "support/mangle.h"
#include "support/md5.h"
#include "support/strbufdict.h"
#include "support/strops.h"
#include "support/ticket.h"
#include "support/zvdebug.h"
#include "sys/runcommand.h"

namespace {

// The largest single sign-on result sent to the server.
constexpr int SsoResultLimit = 131072;

// Stands for an empty password in the tokens of a login by access token; the server uses the
// same text.
const char EmptyPasswordText[] = "blank";

// A buffer that held a password, ticket or token is wiped however the handler ends.
struct Wiper
{
    // The Wiper holds a reference, so it must be declared after its buffer: locals are destroyed
    // in reverse order, and the wipe then runs while the buffer still exists.
    explicit Wiper(StrBuf &b) : buf(b) {}
    ~Wiper() { buf.Wipe(); }
    // A copy would wipe the buffer at the end of its own shorter life, while the handler might
    // still be using it.
    Wiper(const Wiper &) = delete;
    Wiper &operator=(const Wiper &) = delete;
    StrBuf &buf;
};

void LowerWhenNocase(Client *client, StrBuf &name)
{
    // A server that ignores case is given names in one spelling, so "Ann" and "ann" lead to the
    // same password or ticket entry.
    if (client->GetServerNocase())
        StrOps::Lower(name);
}

// One challenge token from the password text p.
void Token(Client *client, const StrPtr &challenge, StrBuf &p, bool truncate, const StrPtr *address,
           StrBuf &token)
{
    // A text that is already a digest is used as it stands. Hashing it once more would give a
    // token that differs from one made from the password itself.
    if (!StrOps::IsDigest(p)) {
        if (CharSetCvt *cvt = client->GetOutputToUtf8()) {
            int len = 0;
            // An empty password or a failed conversion leaves p as it was, and the hash below is
            // then taken of the unconverted bytes.
            if (const char *utf8 = p.Length() ? cvt->FastCvt(p.Text(), p.Length(), &len) : nullptr)
                p.Set(utf8, static_cast<unsigned>(len));
        } else if (truncate && p.Length() > 16) {
            // Applies only when no conversion is in use: a 20-character password is hashed by its
            // first 16 characters, while with a converter the whole text counts.
            p.SetLength(16);
            p.NulTerminate();
        }
        // The digest replaces the password in p, so the caller must pass a copy it can lose.
        MD5::Of(p, p);
    }
    // The challenge is mixed with the password digest, so the answer changes with each new
    // challenge.
    MD5::Of(token, challenge, &p);
    // From protocol 29 the token is hashed again with the address, which ties it to this
    // connection. The server must know the same address to arrive at the same token, which is why
    // the caller sends it as "daddr".
    if (client->GetServerProtocol() >= 29 && address)
        MD5::Of(token, token, address);
}

} // namespace

void clientCrypto(Client *client, Error *e)
{
    StrPtr *confirmVar = client->GetVar("confirm", e);
    StrPtr *tokenVar = client->GetVar("token", e);
    if (e->Test())
        return;
    // Copied because both are still needed after the SetVar calls below, one of which sets "token"
    // itself.
    StrBuf confirm(*confirmVar);
    StrBuf challenge(*tokenVar);
    // The tokens and what they are made of are never traced.
    ZVDebug::SecretScope secret;
    bool truncate = client->GetVar("truncate") != nullptr;
    StrPtr *serverAddress = client->GetVar("serverAddress");
    StrPtr *user = client->GetVar("user");

    const StrPtr *ipaddr = client->GetEVar("ipaddr");
    const StrPtr *svrname = client->GetEVar("svrname");
    const StrPtr *relayPassword = client->GetEVar("password");
    const StrPtr *listenPort = client->GetEVar("port");
    // Both variables are needed for the forwarding path; with just one of them the login is
    // answered as an ordinary client's.
    bool forwarding = ipaddr && svrname;

    StrBuf userName, serverName;
    if (user) {
        userName.Set(*user);
        LowerWhenNocase(client, userName);
    }
    if (svrname) {
        serverName.Set(*svrname);
        LowerWhenNocase(client, serverName);
    }
    // A request without an address stores an empty one, so that of an earlier challenge does not
    // linger.
    client->SetServerAddress(serverAddress ? serverAddress->Text() : "");

    StrBuf address;
    bool haveAddress = false;
    // When forwarding, the listening port takes the place of the peer address in the token; the
    // peer address then goes into the separate hash further down.
    if (forwarding && listenPort) {
        address.Set(*listenPort);
        haveAddress = true;
    } else if (StrPtr *peer = client->GetPeerAddress(2)) {
        address.Set(*peer);
        haveAddress = address.Length() > 0;
    }
    if (haveAddress)
        client->SetVar("daddr", address);

    // Looked up under the name in the request, lowered if need be; without one, null leaves the
    // choice of user to the Client.
    StrBuf password(client->GetPassword(user ? &userName : nullptr));
    StrBuf password2(client->GetPassword2());
    Wiper wipePassword(password), wipePassword2(password2);

    bool tokenSent = false;
    const StrPtr &accessToken = client->GetAccessToken();
    if (client->GetAccessTokenFlag() && accessToken.Length()) {
        // Kept apart from e: if no SHA-256 digester can be created, tokenSent stays false and the
        // login goes on with the password instead of failing.
        Error digestError;
        std::unique_ptr<Digester> sha(Digester::Create(DIGEST_SHA256, 0, &digestError));
        if (sha) {
            sha->Init(&digestError);
            sha->Update(challenge.Text(), static_cast<unsigned>(challenge.Length()));
            StrBuf key, scrambled;
            Wiper wipeKey(key), wipeScrambled(scrambled);
            // The key for scrambling the access token is the SHA-256 of this challenge, so the
            // scrambled form differs from one challenge to the next.
            sha->Final(key);
            Mangle().In(accessToken, key, scrambled, e);
            if (e->Test())
                return;
            client->SetVar("accessToken", scrambled);
            tokenSent = true;
        }
    }
    if (forwarding)
        client->SetVar("caddr", *ipaddr);

    // With neither an access token nor a password, an empty token is the whole answer of an
    // ordinary client. A forwarding one goes on, since it still has its own server hash to add.
    if (!tokenSent && !password.Length()) {
        client->SetVar("token", "");
        if (!forwarding) {
            client->Invoke(confirm.Text());
            return;
        }
    } else {
        // A second token is sent only if the second password could make a difference: an empty
        // one, or one equal to the first, gives a count of 1.
        int count = password2.Length() && password2 != password ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            StrBuf p, token;
            Wiper wipeP(p), wipeToken(token);
            // Reached with an empty password only after an access token was sent, as the branch
            // above takes the other case.
            if (!password.Length())
                p.Set(EmptyPasswordText);
            else
                p.Set(i ? password2 : password);
            Token(client, challenge, p, truncate, haveAddress ? &address : nullptr, token);
            client->SetVar(i ? "token2" : "token", token);
        }
    }

    if (forwarding) {
        // An explicit "password" variable wins; otherwise the password stored under the forwarding
        // server's name is used.
        StrBuf relay(relayPassword ? *relayPassword : client->GetPassword(&serverName, 1));
        Wiper wipeRelay(relay);
        if (StrPtr *peer = client->GetPeerAddress(2)) {
            StrBuf peerAddress(*peer);
            MD5 md5;
            // The order of the updates is part of the result: server name, relay password,
            // challenge, peer address. The other side has to feed the same parts in the same order
            // to get an equal digest.
            if (serverName.Length())
                md5.Update(serverName);
            if (relay.Length())
                md5.Update(relay);
            md5.Update(challenge);
            md5.Update(peerAddress);
            StrBuf digest;
            md5.Final(digest);
            if (serverName.Length())
                client->SetVar("svrname", 0, serverName);
            client->SetVar("daddr", 0, peerAddress);
            client->SetVar("dhash", 0, digest);
            for (const char *name : {"serverType", "serverID", "serverVersion"})
                if (const StrPtr *v = client->GetEVar(name))
                    client->SetVar(name, 0, *v);
        }
        if (listenPort)
            client->SetVar("listenAddr", *listenPort);
    }
    // The reply goes out last, after the variables it is to carry have been set.
    client->Invoke(confirm.Text());
}

void clientSetPassword(Client *client, Error *e)
{
    client->NewHandler();
    StrPtr *data = client->GetVar("data", e);
    if (!data)
        return;
    StrPtr *serverAddress = client->GetVar("serverAddress");
    // For this and the other flags read as bool, presence alone counts: an empty value, or "0",
    // still means yes.
    bool noprompt = client->GetVar("noprompt") != nullptr;
    StrPtr *user = client->GetVar("user");
    bool userChanged = client->GetVar("userChanged") != nullptr;
    StrPtr *data2 = client->GetVar("data2");
    StrPtr *digest = client->GetVar("digest");
    bool output = client->GetVar("output") != nullptr;

    StrBuf value(*data);
    Wiper wipeValue(value);
    if (digest) {
        StrBuf key, mask;
        Wiper wipeKey(key), wipeMask(mask);
        const StrBuf &last = client->GetLastPasswordDigest();
        // SCompare gives 0 for equal names. The digest kept from the last password is used if the
        // request names no user, names the current one, or says that the user changed; otherwise
        // it would belong to someone else, and the key comes from the stored password.
        if (last.Length() && (userChanged || !user || !user->SCompare(client->GetUser()))) {
            key.Set(last);
        } else {
            key.Set(client->GetPassword());
            // The key must be a digest in either case, so a plain password is hashed first and a
            // stored digest is kept.
            if (!StrOps::IsDigest(key))
                MD5::Of(key, key);
        }
        Mangle scrambler;
        // The mask is worked out from the server's digest and the key, and XOR with it turns the
        // received value into the plain ticket or password in place. A wrong key is not noticed
        // here; it would merely give another value.
        scrambler.DoIt(*digest, key, mask, 0, 1, e);
        if (!e->Test())
            scrambler.XOR(value, mask, e);
        if (e->Test())
            return;
    }

    // The digest serves one answer only and is wiped once the key has been taken from it; wiping
    // it earlier would empty the source of the key.
    client->GetLastPasswordDigest().Wipe();
    if (noprompt)
        client->GetLastPromptResponse().Wipe();

    // A ticket that is to be shown is not stored: the handler ends here, before the ticket file or
    // the settings are touched.
    if (output) {
        Error shown;
        shown.Set(MsgClient::LoginPrintTicket) << value;
        if (ClientUser *ui = client->GetUi())
            ui->Message(&shown);
        return;
    }

    StrBuf ticketUser(user ? user->Text() : "******");
    LowerWhenNocase(client, ticketUser);
    const StrPtr &path = client->GetTicketFile();
    if (data2 && *data2 == "login") {
        // The ticket is filed under the address the server gave for itself, or under the port in
        // use if it gave none.
        StrBuf server(serverAddress ? *serverAddress : client->GetPort());
        Ticket(&path).UpdateTicket(server, ticketUser, value, 0, e);
        // The Client gets the ticket whether or not the file could be written, so a failed write
        // does not withhold it from this Client.
        client->RememberTicket(server, ticketUser, value);
    } else if (data2 && *data2 == "logout") {
        // A login may have filed its ticket under either name, so both entries are updated. An
        // error on the first leaves the second untouched.
        if (serverAddress)
            Ticket(&path).UpdateTicket(*serverAddress, ticketUser, value, 1, e);
        if (!e->Test())
            Ticket(&path).UpdateTicket(client->GetPort(), ticketUser, value, 1, e);
    } else {
        // A separate Error takes the outcome, so a password that cannot be stored does not make
        // the handler itself fail.
        Error refused;
        client->DefinePassword(value.Text(), &refused);
    }
}

namespace {

// Answers "client-SSO": "status" when there is one, the result cut to the limit as "sso".
void SsoReply(Client *client, const StrPtr &confirm, const char *status, const StrPtr &result)
{
    // The credentials are never traced.
    ZVDebug::SecretScope secret;
    // A null status sends no "status" at all; this is how an answer outside 0 to 4 from the
    // ClientSSO is passed on.
    if (status)
        client->SetVar("status", status);
    // A result of 200000 bytes is sent as its first 131072, with nothing to tell the server that
    // it was cut.
    int length = result.Length() < SsoResultLimit ? result.Length() : SsoResultLimit;
    client->SetVar("sso", StrRef(result.Text(), length));
    client->Confirm(&confirm);
}

// ZVLOGINSSO as a command: split into words, each word's %name% references expanded from the
// request's variables, run without a shell. A command that fails or prints nothing obtained no
// credentials.
void RunLoginCommand(const StrPtr &command, StrBufDict &vars, StrBuf &output, bool &passed,
                     Error *e)
{
    StrBuf input;
    Wiper wipeInput(input);
    // The data reaches the command by one way only. If the command names %data%, it becomes part
    // of an argument and the input stays empty; if not, it is written to the command's input and
    // dropped from the variables.
    if (!std::strstr(command.Text(), "%data%")) {
        if (StrPtr *data = vars.GetVar("data"))
            input.Set(*data);
        vars.RemoveVar("data");
    }
    // The pointers in vec lead into this buffer, so it has to outlive the loop that reads them.
    StrBuf words;
    char *vec[50];
    int count = StrOps::WordsQ(&words, StrRef(command.Text(), command.Length()), vec, 50, e);
    if (e->Test())
        return;
    RunArgv argv;
    // Splitting comes before expansion, so a value with blanks stays one argument: "login
    // %ssoArgs%" with ssoArgs set to "a b" gives two arguments, "login" and "a b", not three.
    for (int i = 0; i < count; ++i) {
        StrBuf expanded;
        StrOps::Expand(expanded, StrRef(vec[i]), vars);
        argv.AddArg(expanded);
    }
    if (!count) {
        // The text is sent to the server as the result of the failed sign-on, since the caller
        // passes output on in either case.
        output.Set("Bad ZVLOGINSSO:  no words");
        passed = false;
        return;
    }
    RunCommandIo run;
    run.RunChild(argv, RCF_PIPES, run.Fds(), e);
    if (e->Test())
        return;
    // A command may leave its input unread; that is no failure of its own.
    Error unread;
    if (input.Length())
        run.Write(input, &unread);
    char piece[4096];
    // Output is read to its end with no limit here; SsoReply does the cutting. Waiting for the
    // child before the pipe is drained could block both sides once the pipe is full.
    for (;;) {
        int n = run.Read(piece, sizeof piece, e, 1);
        if (n <= 0)
            break;
        output.Append(piece, static_cast<unsigned>(n));
    }
    std::memset(piece, 0, sizeof piece);
    int code = run.WaitChild();
    // Just one newline is dropped: "abc\n" becomes "abc", and "abc\n\n" keeps one. A command that
    // prints a lone newline is left with nothing and so does not pass.
    if (output.Length() && output.Text()[output.Length() - 1] == '\n')
        output.SetLength(output.Length() - 1);
    output.NulTerminate();
    passed = code == 0 && !e->Test() && output.Length() > 0;
}

} // namespace

void clientSingleSignon(Client *client, Error *e)
{
    StrPtr *confirmVar = client->GetVar("confirm", e);
    // Without "confirm" there is no function to reply to, so an error that is not fatal is shown
    // to the user and the request ends there.
    if (!confirmVar) {
        if (e->Test() && !e->IsFatal())
            client->OutputError(e);
        return;
    }
    StrBuf confirm(*confirmVar);

    StrBufDict vars;
    StrRef var, val;
    // The names that steer the call itself are left out; the rest of the request is open to the
    // handler, the extension and the %name% references.
    for (int i = 0; client->GetVar(i, var, val); ++i)
        if (var != "func" && var != "func2" && var != "state" && var != "confirm")
            vars.SetVar(var, val);
    vars.SetVar("ZVPORT", client->GetPort());
    // These two exist even when the request lacks them, so a reference to either expands to an
    // empty text.
    if (!vars.GetVar("ssoArgs"))
        vars.SetVar("ssoArgs", "");
    if (!vars.GetVar("data"))
        vars.SetVar("data", "");

    StrBuf result;
    Wiper wipeResult(result);
    ClientUser *ui = client->GetUi();
    // The sources are tried in order: the program's own handler, then a login extension, then the
    // command. A handler that answers anything but 4 ends the search.
    if (ClientSSO *sso = ui ? ui->GetSSOHandler() : nullptr) {
        int answer = sso->SignOn(&vars, SsoResultLimit, result);
        switch (answer) {
        case 0:
            return SsoReply(client, confirm, "pass", result);
        case 1:
            return SsoReply(client, confirm, "fail", result);
        case 2:
            return SsoReply(client, confirm, "unset", StrRef(""));
        case 3:
            // Servers up to protocol 45 are sent an ordinary failure with a text; from 46 on they
            // get the status "exit".
            if (client->GetServerProtocol() <= 45)
                return SsoReply(client, confirm, "fail", StrRef("Client aborted SSO"));
            return SsoReply(client, confirm, "exit", StrRef(""));
        case 4:
            // Whatever the handler left behind is cleared, so it cannot mix with the result of the
            // extension or command that follows.
            result.Wipe();
            break;
        default:
            return SsoReply(client, confirm, nullptr, result);
        }
    }

    StrBuf command(client->GetLoginSSO());
    // With no login command configured, the server is told so; this is not reported as a failed
    // sign-on.
    if (command == "unset")
        return SsoReply(client, confirm, "unset", StrRef(""));

    if (client->ExtensionsEnabled()) {
        StrBuf words;
        char *vec[50];
        int count = StrOps::WordsQ(&words, StrRef(command.Text(), command.Length()), vec, 50, e);
        if (e->Test())
            return;
        if (!count)
            return SsoReply(client, confirm, "fail", StrRef("Bad ZVEXTENSION:  no words"));
        // The loader looks for a login extension under the first word alone (not the command
        // hooks of ZVEXTENSIONS); one that finds none leaves the setting to be run as a command.
        std::unique_ptr<ClientScript> loader = ClientScript::Create(client, false);
        loader->SetSearchPattern(vec[0]);
        loader->LoadScripts(false, e);
        if (e->Test())
            return;
        if (loader->ExtensionCount()) {
            StrBuf data;
            Wiper wipeData(data);
            if (StrPtr *d = vars.GetVar("data"))
                data.Set(*d);
            // The first word names the extension and is left out of the arguments, yet count
            // includes it: "sso a b" passes a count of 3 with two arguments.
            std::vector<std::string> args(vec + 1, vec + count);
            std::map<std::string, std::string> ssoVars;
            for (int i = 0; vars.GetVar(i, var, val); ++i)
                ssoVars[std::string(var.Text(), var.Length())] =
                    std::string(val.Text(), val.Length());
            // Signed on only with a true answer and no error: a failure is never a pass.
            int answer = loader->LoginSSO(data, result, count, args, ssoVars, e);
            // These copies may hold the request's data, so their characters are overwritten before
            // the map is released.
            for (auto &entry : ssoVars)
                std::fill(entry.second.begin(), entry.second.end(), '\0');
            return SsoReply(client, confirm, answer && !e->Test() ? "pass" : "fail", result);
        }
    }

    // Stays false if RunLoginCommand returns early, so a command that could not be split or
    // started is still answered, with "fail".
    bool passed = false;
    RunLoginCommand(command, vars, result, passed, e);
    SsoReply(client, confirm, passed ? "pass" : "fail", result);
}
