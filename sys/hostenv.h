// HostEnv: the user's ticket, trust and aliases file names, the user, the host and the current
// directory. Stateless; leans on Enviro (a temporary one when given none) and POSIX.
#pragma once

class Enviro;
class Error;
class StrBuf;

class HostEnv
{
public:
    int GetTicketFile(StrBuf &out, Enviro *enviro = nullptr);
    int GetTrustFile(StrBuf &out, Enviro *enviro = nullptr);
    int GetAliasesFile(StrBuf &out, Enviro *enviro = nullptr);
    // The setting's value when it has one, else the home directory + "/." + file.
    int GetHomeName(const char *file, StrBuf &out, Enviro *enviro, const char *setting);

    int GetUser(StrBuf &out, Enviro *enviro = nullptr);
    int GetHost(StrBuf &out);
    int GetCwd(StrBuf &out, Error *e, Enviro *enviro = nullptr);
    int GetCwd(StrBuf &out, Enviro *enviro = nullptr);
    int GetCwdbyCS(StrBuf &out, int charset);
    int GetCwdbyCS(StrBuf &out, Error *e, int charset);
    int GetUid(int &uid);
};
