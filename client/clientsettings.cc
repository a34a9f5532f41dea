// The Client's settings: explicit values first, then its Enviro, then host facts and defaults;
// and the map of the system's own settings files that never join a workspace.
#include "client/client.h"

#include <cstring>

#include "client/clientaltsync.h"
#include "client/clientdispatch.h"
#include "client/clientscript.h"
#include "client/clientsvc.h"
#include "client/clientversion.h"
#include "i18n/charsetcvtcache.h"
#include "i18n/transdict.h"
#include "map/mapitem.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbufdict.h"
#include "support/strops.h"
#include "support/ticket.h"
#include "sys/enviro.h"
#include "sys/filesys.h"
#include "sys/hostenv.h"
#include "sys/pathsys.h"

namespace {

// Rewrites the buffer in place, one byte for one, so the length stays the same. BuildSystemIgnore
// turns its patterns this way and CheckSystemIgnore the paths it tests, so both sides compare with
// forward slashes.
void Slashes(StrBuf &s)
{
    for (int i = 0; i < s.Length(); ++i)
        if (s.Text()[i] == '\\')
            s.Text()[i] = '/';
}

} // namespace

Client::Client(Enviro *env)
    : Rpc(&clientService), enviro(env), cvtCache(std::make_unique<CharSetCvtCache>()),
      sendArgs(std::make_unique<StrArray>())
{
    // A caller's Enviro is used as it comes, with no Config call here, and stays the caller's to
    // delete. One made here is marked by ownEnviro for the destructor, and it has to be assigned
    // before GetCwd runs, because GetCwd hands enviro on to HostEnv.
    if (!enviro) {
        enviro = new Enviro;
        ownEnviro = true;
        enviro->Config(GetCwd());
    }
    clientService.Dispatcher(clientDispatch);
    clientService.SetProtocol("cmpfile", StrRef(""));
    if (ClientAltSyncHandler::IsSupported())
        clientService.SetProtocol("altSync", StrRef(""));
    clientService.SetProtocol("calculateDigest", StrRef(""));
    clientService.SetProtocol("client", StrRef("101"));
    // The script is held as a raw pointer from here on; the destructor deletes it only when
    // ownScript is set.
    script = ClientScript::Create(this).release();
}

Client::~Client()
{
    CleanupTrans();
    if (ownScript)
        delete script;
    if (ownEnviro)
        delete enviro;
}

// A filled buffer wins, so a value set explicitly or found earlier hides the Enviro. The default
// applies only when Get returns null: an empty string from the Enviro is taken as the value. As
// long as the buffer stays empty, the next call searches again.
const StrPtr &Client::Lookup(StrBuf &buf, const char *name, const char *dflt)
{
    if (!buf.Length()) {
        if (const char *v = enviro->Get(name))
            buf.Set(v);
        else if (dflt)
            buf.Set(dflt);
    }
    return buf;
}

// Builds the name of a setting that belongs to one port: port "zv:1666" with suffix "CHARSET"
// gives "ZV_zv:1666_CHARSET". Any '=' in the port becomes '@', so the name carries none from
// there; the work is done on a copy and the port itself keeps its text.
void Client::PortSettingName(const char *suffix, StrBuf &name)
{
    StrBuf p(GetPort());
    for (int i = 0; i < p.Length(); ++i)
        if (p.Text()[i] == '=')
            p.Text()[i] = '@';
    name.Clear();
    name << "ZV_" << p << "_" << suffix;
}

// An explicit charset comes first, then ZVCHARSET, then the setting named after the port. If none
// is found the result is empty and the search is repeated on the next call.
const StrPtr &Client::GetCharset()
{
    if (charset.Length())
        return charset;
    if (const char *v = enviro->Get("ZVCHARSET")) {
        charset.Set(v);
        return charset;
    }
    PortSettingName("CHARSET", charsetVar);
    if (const char *v = enviro->Get(charsetVar.Text()))
        charset.Set(v);
    return charset;
}

const StrPtr &Client::GetPort()
{
    return Lookup(port, "ZVPORT", "zv:1666");
}

const StrPtr &Client::GetClient()
{
    if (!clientName.Length()) {
        if (const char *v = enviro->Get("ZVCLIENT")) {
            clientName.Set(v);
        } else {
            // The default client name is the host name up to its first dot: "build7.lab" gives
            // "build7", and a name without a dot is used whole. The flag lets GetClientNoHost tell
            // this derived name from a configured one.
            const StrPtr &h = GetHost();
            const char *dot = std::strchr(h.Text(), '.');
            clientName.Set(h.Text(), static_cast<unsigned>(dot ? dot - h.Text() : h.Length()));
            clientFromHost = true;
        }
    }
    return clientName;
}

// Gives the client name only if somebody chose it, and an empty string otherwise. The lookup goes
// to a buffer of its own, cleared first so that Lookup does not return the previous answer, and
// leaves the derived name in clientName alone.
const StrPtr &Client::GetClientNoHost()
{
    if (clientName.Length() && !clientFromHost)
        return clientName;
    clientNoHost.Clear();
    return Lookup(clientNoHost, "ZVCLIENT", nullptr);
}

const StrPtr &Client::GetHost()
{
    if (!host.Length()) {
        if (const char *v = enviro->Get("ZVHOST")) {
            host.Set(v);
        } else {
            HostEnv h;
            // HostEnv can fail or return nothing; then the connection's address serves, and
            // "nohost" if that is missing too. Whichever is taken is cached, so a "nohost" from an
            // early call is not replaced by an address learned later.
            if (!h.GetHost(host) || !host.Length()) {
                StrPtr *addr = GetAddress(1);
                host.Set(addr && addr->Length() ? addr->Text() : "nohost");
            }
        }
    }
    return host;
}

const StrPtr &Client::GetClientPath()
{
    // Asked for every path the server names: an absent setting is not searched for each time.
    if (clientPath.Length() || (clientPathUnset && clientPathLoads == enviro->GetConfigCounter() &&
                                clientPathLevel == serverProtocolLevel))
        return clientPath;
    // Below protocol level 39 only ZVCLIENTPATH counts; from 39 on, the initial root stands in
    // when it is absent.
    if (const char *v = enviro->Get("ZVCLIENTPATH"))
        clientPath.Set(v);
    else if (serverProtocolLevel >= 39)
        clientPath.Set(GetInitRoot());
    // An empty result is remembered together with the config counter and protocol level it was
    // found under. If the first call comes at level 0 and finds nothing, a later call at level 39
    // no longer matches, searches again and can pick up the initial root.
    clientPathUnset = !clientPath.Length();
    clientPathLoads = enviro->GetConfigCounter();
    clientPathLevel = serverProtocolLevel;
    return clientPath;
}

const StrPtr &Client::GetInitRoot()
{
    return Lookup(initRoot, "ZVINITROOT", nullptr);
}

const StrPtr &Client::GetTempPath()
{
    if (!tempPath.Length()) {
        const char *v = enviro->Get("TEMP");
        if (!v)
            v = enviro->Get("TMP");
        tempPath.Set(v ? v : "/tmp");
    }
    return tempPath;
}

const StrPtr &Client::GetCwd()
{
    if (!cwd.Length()) {
        HostEnv h;
        h.GetCwd(cwd, enviro);
    }
    return cwd;
}

// Loads the configuration again for the new directory. Settings already cached in the Client's own
// buffers are not cleared here, so those read before this call keep their values.
void Client::SetCwd(const char *v)
{
    cwd.Set(v);
    cwdNotExplicit = 0;
    enviro->Config(cwd);
}

const StrPtr &Client::GetLanguage()
{
    return Lookup(language, "ZVLANGUAGE", nullptr);
}

const StrPtr &Client::GetLocale()
{
    if (!locale.Length()) {
        // The error stays local: a locale that cannot be determined is replaced by the default and
        // not reported to the caller.
        Error e;
        enviro->GetLocale(locale, &e);
        if (e.Test() || !locale.Length())
            locale.Set("en_US.UTF-8");
    }
    return locale;
}

const StrPtr &Client::GetOs()
{
    if (!os.Length())
        os.Set(PathSys::GetOS());
    return os;
}

const StrPtr &Client::GetBuild()
{
    static const StrRef build(ClientVersion::build);
    return build;
}

const StrPtr &Client::GetProg()
{
    if (!programName.Length())
        programName.Set(GetBuild());
    return programName;
}

const StrPtr &Client::GetUser()
{
    if (!user.Length()) {
        if (const char *v = enviro->Get("ZVUSER")) {
            user.Set(v);
        } else {
            HostEnv h;
            if (!h.GetUser(user, enviro) || !user.Length())
                user.Set("nouser");
        }
        // Spaces become underscores whatever the source of the name, as in SetUser: "build user"
        // is "build_user". GetPassword starts from this form when it looks for the user's ticket.
        for (int i = 0; i < user.Length(); ++i)
            if (user.Text()[i] == ' ')
                user.Text()[i] = '_';
    }
    return user;
}

void Client::SetUser(const char *v)
{
    user.Set(v);
    for (int i = 0; i < user.Length(); ++i)
        if (user.Text()[i] == ' ')
            user.Text()[i] = '_';
    pipeliningAllowed = 0;
}

// Finds the password in steps: a ticket already held for this server and user, a ticket for the
// server address, one for the port, then ZVPASSWD. The access token is loaded on the way but is
// not what is returned. A nonzero force skips the held ticket and looks it up again.
const StrPtr &Client::GetPassword(const StrPtr *userName, int force)
{
    if (!accessToken.Length())
        if (const char *t = enviro->Get("ZVACCESSTOKEN"))
            accessToken.Set(t);

    // Tickets are kept under the UTF-8 name; a given name is converted, not replaced by the
    // Client's own user.
    StrBuf name(userName ? *userName : GetUser());
    // If there is no converter, or the conversion yields null, the name is used as given.
    if (outputCharset) {
        CharSetCvt *cvt =
            CharSetCvt::FindCachedCvt(cvtCache.get(), outputCharset, CharSetApi::UTF_8);
        int len = 0;
        StrBuf given(name);
        if (const char *t = cvt ? cvt->FastCvt(given.Text(), given.Length(), &len) : nullptr)
            name.Set(t, static_cast<unsigned>(len));
    }
    // Lowered before the comparison with ticketUser and before the lookup, so that both see the
    // same form of the name.
    if (serverNocase)
        StrOps::Lower(name);

    // Both marks must match, since a password held for another server or user would be the wrong
    // one. SetPassword clears them, so after it this shortcut fails and the tickets are consulted.
    if (!force && password.Length() && ticketServer == serverAddress && ticketUser == name)
        return password;

    // On a hit the password and the server and user it belongs to are recorded together, which the
    // shortcut above depends on. On a miss nothing changes.
    auto lookup = [&](const StrPtr &server) {
        const StrPtr &path = GetTicketFile();
        Ticket t(&path);
        if (char *v = t.GetTicket(server, name)) {
            password.Set(v);
            ticketServer.Set(server);
            ticketUser.Set(name);
            return true;
        }
        return false;
    };
    if (serverAddress.Length())
        lookup(serverAddress);
    if (!password.Length())
        lookup(GetPort());

    // Option bit 8 shuts ZVPASSWD out altogether. At server security 2 or higher a value from the
    // registry is ignored, while one from elsewhere still counts. With a password already in hand,
    // the setting goes to password2 if that is empty.
    if (!(optionBits & 8)) {
        const char *p = enviro->Get("ZVPASSWD");
        if (p && (serverSecurity < 2 || !enviro->FromRegistry("ZVPASSWD"))) {
            if (!password.Length())
                password.Set(p);
            else if (!password2.Length())
                password2.Set(p);
        }
    }
    return password;
}

void Client::SetPassword(const char *v)
{
    password.Set(v);
    password2.Set(v);
    ticketServer.Clear();
    ticketUser.Clear();
    pipeliningAllowed = 0;
}

void Client::SetVersion(const char *v)
{
    programVersion.Set(v);
    SetVar("version", programVersion);
}

const StrPtr &Client::GetTicketFile()
{
    if (!ticketFile.Length()) {
        if (const char *v = enviro->Get("ZVTICKETS")) {
            ticketFile.Set(v);
        } else {
            HostEnv h;
            h.GetTicketFile(ticketFile, enviro);
        }
    }
    return ticketFile;
}

const StrPtr &Client::GetTrustFile()
{
    if (!trustFile.Length()) {
        if (const char *v = enviro->Get("ZVTRUST")) {
            trustFile.Set(v);
        } else {
            HostEnv h;
            h.GetTrustFile(trustFile, enviro);
        }
    }
    return trustFile;
}

const StrPtr &Client::GetLoginSSO()
{
    // These three triggers fall back to the word "unset", so callers should compare with that word
    // and not test for an empty string.
    return Lookup(loginSSO, "ZVLOGINSSO", "unset");
}
const StrPtr &Client::GetSyncTrigger()
{
    return Lookup(syncTrigger, "ZVZEROSYNC", "unset");
}
const StrPtr &Client::GetAltSyncTrigger()
{
    return Lookup(altSyncTrigger, "ZVALTSYNC", "unset");
}

const StrPtr &Client::GetIgnoreFile()
{
    if (!ignoreFile.Length()) {
        if (const char *v = enviro->Get("ZVIGNORE")) {
            ignoreFile.Set(v);
        } else {
            // The default is a list separated by semicolons: two bare names, then the same two
            // under the home directory. With home "/home/u" it ends in
            // "/home/u/.zvignore;/home/u/zvignore.txt".
            StrBuf home;
            enviro->GetHome(home);
            ignoreFile << ".zvignore;zvignore.txt;" << home << "/.zvignore;" << home
                       << "/zvignore.txt";
        }
    }
    return ignoreFile;
}

// Asked of the Enviro afresh on each call, unlike the cached settings, and the returned reference
// changes with the next call. BuildSystemIgnore asks the Enviro directly, so the placeholder
// "noconfig" does not end up as a pattern.
const StrPtr &Client::GetConfig()
{
    const StrPtr *c = enviro->GetConfig();
    configName.Set(c && c->Length() ? c->Text() : "noconfig");
    return configName;
}

StrArray *Client::GetConfigs()
{
    return enviro->GetConfigs();
}

const StrPtr *Client::GetEnviroFile()
{
    return enviro->GetEnviroFile();
}

void Client::SetEnviroFile(const char *path)
{
    StrRef file(path);
    enviro->SetEnviroFile(&file);
    enviro->Reload();
    // The new file may define ZVCLIENTPATH, so a remembered absence is dropped.
    clientPathUnset = false;
}

void Client::SetEVar(const char *name, const char *value)
{
    if (!extraVars)
        extraVars = std::make_unique<StrBufDict>();
    extraVars->ReplaceVar(name, value);
}

const StrPtr *Client::GetEVar(const StrPtr *name)
{
    return extraVars ? extraVars->GetVar(*name) : nullptr;
}

const StrPtr *Client::GetEVar(const char *name)
{
    return extraVars ? extraVars->GetVar(name) : nullptr;
}

// The Define methods store a setting through the Enviro and then apply it to this Client. The
// second step runs even when the first sets the error. DefineUser hands the Enviro the name as
// given, while the Client's own copy has its spaces replaced.
void Client::DefineCharset(const char *v, Error *e)
{
    enviro->Set("ZVCHARSET", v, e);
    SetCharset(v);
}

void Client::DefineClient(const char *v, Error *e)
{
    enviro->Set("ZVCLIENT", v, e);
    SetClient(v);
}

void Client::DefineHost(const char *v, Error *e)
{
    enviro->Set("ZVHOST", v, e);
    SetHost(v);
}

void Client::DefineIgnoreFile(const char *v, Error *e)
{
    enviro->Set("ZVIGNORE", v, e);
    SetIgnoreFile(v);
}

void Client::DefineLanguage(const char *v, Error *e)
{
    enviro->Set("ZVLANGUAGE", v, e);
    SetLanguage(v);
}

void Client::DefinePassword(const char *v, Error *e)
{
    enviro->Set("ZVPASSWD", v, e);
    SetPassword(v);
}

void Client::DefinePort(const char *v, Error *e)
{
    enviro->Set("ZVPORT", v, e);
    SetPort(v);
}

void Client::DefineUser(const char *v, Error *e)
{
    enviro->Set("ZVUSER", v, e);
    SetUser(v);
}

// Builds the table in two stages: the defaults are gathered first, then a setting for this port,
// if there is one, decides what goes in and in which order. The trust and ticket files are added
// last in either case.
void Client::BuildSystemIgnore()
{
    MapTable defaults;
    StrRef none("");
    for (const char *line :
         {".../.zvenviro", ".../zvenviro.txt", ".../.zvconfig", ".../zvconfig.txt"})
        defaults.Insert(StrRef(line), none);
    StrBuf enviroFile, configFile;
    if (const StrPtr *f = GetEnviroFile(); f && f->Length()) {
        enviroFile.Set(f);
        Slashes(enviroFile);
        defaults.Insert(enviroFile, none);
    }
    if (const StrPtr *f = enviro->GetConfig(); f && f->Length()) {
        configFile.Set(f);
        Slashes(configFile);
        defaults.Insert(configFile, none);
    }

    auto map = std::make_unique<MapTable>();
    StrBuf name;
    PortSettingName("SYSTEMIGNORE", name);
    const char *setting = enviro->GetSystemIgnore(name.Text());
    // Without a setting the defaults apply. With one they count only where an entry says
    // "$defaults".
    if (!setting) {
        map->Insert(&defaults);
    } else {
        StrBuf home;
        enviro->GetHome(home);
        Slashes(home);
        StrBuf all(setting);
        // Cuts a private copy of the setting at its semicolons. The pointer moves on before any
        // "continue", so a skipped entry cannot stall the loop; in "a;;b" the empty middle entry
        // is passed over.
        for (char *p = all.Text(); p && *p;) {
            char *semi = std::strchr(p, ';');
            if (semi)
                *semi = 0;
            StrBuf entry(p);
            p = semi ? semi + 1 : nullptr;
            if (!entry.Length())
                continue;
            MapFlag flag = MapFlagMap;
            const char *e = entry.Text();
            // The '!' is taken off before the entry is expanded, so with home "/home/u" the entry
            // "!~/x" unmaps "/home/u/x".
            if (*e == '!') {
                flag = MapFlagUnmap;
                ++e;
            }
            StrBuf path;
            if (*e == '~') {
                path << home << (e + 1);
            } else if (!std::strncmp(e, "$home", 5)) {
                path << home << (e + 5);
            } else if (*e == '*') {
                const char *slash = std::strpbrk(e, "/\\");
                if (!slash)
                    continue;
                path << ".../" << (slash + 1);
            } else if (!std::strcmp(e, "$ZVENVIRO")) {
                // With no such file known there is no path to insert, so the entry is dropped.
                if (!enviroFile.Length())
                    continue;
                path.Set(enviroFile);
            } else if (!std::strcmp(e, "$ZVCONFIG")) {
                if (!configFile.Length())
                    continue;
                path.Set(configFile);
            } else if (!std::strcmp(e, "$defaults")) {
                map->Insert(&defaults);
                continue;
            } else if (!std::strcmp(e, "$none")) {
                // Discards what was collected so far, while later entries still count:
                // "$defaults;$none;/a" leaves "/a".
                map = std::make_unique<MapTable>();
                continue;
            } else if (*e == '$') {
                // Other words that begin with '$' are ignored and not taken as literal paths.
                continue;
            } else {
                path.Set(e);
            }
            Slashes(path);
            map->Insert(path, none, flag);
        }
    }
    // Inserted after the loop, so "$none" in the setting cannot remove the trust and ticket files.
    StrBuf trust(GetTrustFile());
    Slashes(trust);
    if (trust.Length())
        map->Insert(trust, none);
    StrBuf ticket(GetTicketFile());
    if (ticket.Length()) {
        if (FileSys::IsRelative(ticket)) {
            // A relative ticket path names no full directory, so only its last part is used:
            // "sub/tickets" becomes ".../tickets".
            StrBuf leaf;
            const char *slash = std::strrchr(ticket.Text(), '/');
            leaf << ".../" << (slash ? slash + 1 : ticket.Text());
            map->Insert(leaf, none);
        } else {
            Slashes(ticket);
            map->Insert(ticket, none);
        }
    }
    // The member is replaced only once the new table is complete. The counter noted with it lets
    // CheckSystemIgnore see that the configuration has been loaded again since.
    systemIgnore = std::move(map);
    systemIgnoreLoads = enviro->GetConfigCounter();
}

// Returns 1 if the path matches a mapped line, and 0 if nothing matches or the match comes from a
// '!' entry. The table is built on the first call and again once the config counter has passed the
// noted one.
int Client::CheckSystemIgnore(const StrPtr &path)
{
    if (!systemIgnore || enviro->GetConfigCounter() > systemIgnoreLoads)
        BuildSystemIgnore();
    // Asked for every path the server names: copied only when there are slashes to turn.
    MapItem *item;
    if (std::memchr(path.Text(), '\\', static_cast<size_t>(path.Length()))) {
        StrBuf p(path);
        Slashes(p);
        item = systemIgnore->Check(MapTableLeft, p);
    } else {
        item = systemIgnore->Check(MapTableLeft, path);
    }
    return item && item->Flag() != MapFlagUnmap;
}
