// HostEnv.
#include "sys/hostenv.h"

#include <memory>
#include <pwd.h>
#include <unistd.h>

#include "support/error.h"
#include "support/strbuf.h"
#include "sys/enviro.h"

namespace {

// The caller's Enviro, or a temporary one for this one lookup.
struct UseEnviro
{
    // The temporary is owned here and lives as long as this object, so the callers below copy a
    // value into their StrBuf before they return.
    explicit UseEnviro(Enviro *given)
    {
        if (!given)
            own = std::make_unique<Enviro>();
        e = given ? given : own.get();
    }
    Enviro *operator->() { return e; }
    std::unique_ptr<Enviro> own;
    Enviro *e;
};

} // namespace

// A setting that has a value is the whole path, and file then plays no part. Otherwise file
// "zvtickets" with home /home/u gives /home/u/.zvtickets. With neither a setting nor a home, the
// result is 0 and out keeps what it had.
int HostEnv::GetHomeName(const char *file, StrBuf &out, Enviro *enviro, const char *setting)
{
    UseEnviro env(enviro);
    if (const char *v = env->Get(setting)) {
        out.Set(v);
        return 1;
    }
    StrBuf home;
    if (!env->GetHome(home))
        return 0;
    out << home << "/." << file;
    return out.Length() != 0;
}

int HostEnv::GetTicketFile(StrBuf &out, Enviro *enviro)
{
    return GetHomeName("zvtickets", out, enviro, "ZVTICKETS");
}

int HostEnv::GetTrustFile(StrBuf &out, Enviro *enviro)
{
    return GetHomeName("zvtrust", out, enviro, "ZVTRUST");
}

int HostEnv::GetAliasesFile(StrBuf &out, Enviro *enviro)
{
    return GetHomeName("zvaliases", out, enviro, "ZVALIASES");
}

int HostEnv::GetUser(StrBuf &out, Enviro *enviro)
{
    UseEnviro env(enviro);
    if (const char *v = env->Get("USER")) {
        out.Set(v);
        return 1;
    }
    // Without USER the name comes from the password entry of the real user id, not the effective
    // one. The entry's strings lie in buf, so the name is copied out before buf goes.
    passwd pw{};
    passwd *found = nullptr;
    char buf[4096];
    // A return of 0 alone is not enough: for an id with no entry getpwuid_r also returns 0 but
    // leaves found null.
    if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_name) {
        out.Set(found->pw_name);
        return 1;
    }
    return 0;
}

int HostEnv::GetHost(StrBuf &out)
{
    char name[64];
    if (gethostname(name, sizeof(name)) < 0) {
        out.Clear();
        return 0;
    }
    // gethostname need not end a name that it had to cut short, so the last byte is forced to end
    // it.
    name[sizeof(name) - 1] = '\0';
    out.Set(name);
    return 1;
}

int HostEnv::GetCwd(StrBuf &out, Error *e, Enviro *enviro)
{
    UseEnviro env(enviro);
    // PWD wins because it keeps the path as the shell reached it, links included, where getcwd
    // gives the resolved one.
    if (const char *v = env->Get("PWD")) {
        out.Set(v);
        return 1;
    }
    GetCwdbyCS(out, e, 0);
    return 1;
}

int HostEnv::GetCwd(StrBuf &out, Enviro *enviro)
{
    Error e;
    return GetCwd(out, &e, enviro);
}

int HostEnv::GetCwdbyCS(StrBuf &out, int charset)
{
    Error e;
    return GetCwdbyCS(out, &e, charset);
}

int HostEnv::GetCwdbyCS(StrBuf &out, Error *e, int)
{
    char buf[256];
    // The buffer holds a path of at most 255 bytes and its end; getcwd fails on a longer one, and
    // out is then emptied.
    if (!getcwd(buf, sizeof(buf))) {
        out.Clear();
        e->Sys("getcwd", "");
        return 0;
    }
    out.Set(buf);
    return 1;
}

int HostEnv::GetUid(int &uid)
{
    passwd pw{};
    passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) != 0 || !found)
        return 0;
    uid = static_cast<int>(found->pw_uid);
    return 1;
}
