// Enviro: every setting's value and where it came from: a program update, a config file found
// by walking up from a directory, the process environment or the per-user enviro file, which
// Set rewrites. Leans on StrBuf, VarArray, StrArray, PathSys, Error and the tunable setter.
#pragma once

#include <cstdint>

#include "support/strarray.h"
#include "support/strbuf.h"

class Error;
class EnviroTable;
struct EnviroItem;

class Enviro
{
public:
    // Where a value came from; a lower number is stronger.
    enum ItemType
    {
        UPDATE = 0, // set by the program
        CONFIG = 1, // a config file
        SVC = 2,    // reserved for service stores this platform lacks
        ENV = 3,    // the process environment
        ENVIRO = 4, // the enviro file
        USER = 5,   // reserved
        SYS = 6,    // reserved
        UNSET = 7,  // looked up, found nowhere
        NEW = 8,    // created, not yet looked up
    };

    static constexpr int VarCount = 55;

    Enviro();
    Enviro(const Enviro &other);
    Enviro &operator=(const Enviro &) = delete;
    ~Enviro();

    // The value, or null when it is empty or unset.
    char *Get(const char *name);
    ItemType GetType(const char *name);
    bool FromRegistry(const char *name);
    // A value from the process environment or the enviro file only.
    char *GetSystemIgnore(const char *name);
    int GetHome(StrBuf &home);
    void GetLocale(StrBuf &locale, Error *e);
    int GetCharSet() { return 0; }
    void SetCharSet(int) {}

    void Update(const char *name, const char *value);
    // Persists the setting in the enviro file; see the failure rules in the source.
    void Set(const char *name, const char *value, Error *e);
    void Reload();

    void Config(const StrPtr &cwd);
    const StrPtr *GetConfig();
    StrArray *GetConfigs() { return &configFiles; }
    // Raised by every config search; callers rebuild what they derived when it changes.
    uint64_t GetConfigCounter() const { return configLoads; }

    const StrPtr *GetEnviroFile();
    void SetEnviroFile(const StrPtr *path);

    int BeServer(const StrPtr *name = nullptr, int = 0);
    static const StrPtr *GetCachedServerName() { return sServiceNameStrP; }
    const char *ServiceName() { return nullptr; }
    void OsServer() {}

    void Format(const char *name, StrBuf *out, int brief = 0);
    void Print(const char *name, int brief = 0);
    void List(int brief = 0);
    int FormatVariable(int i, StrBuf *out);
    int HasVariable(int i) const { return i >= 0 && i < VarCount; }
    void GetVarName(int i, StrBuf &out);
    void GetVarValue(int i, StrBuf &out);
    static int IsKnown(const char *name);
    static const char *VarName(int i) { return i >= 0 && i < VarCount ? envVars[i] : nullptr; }
    void Setup();

    static const StrPtr *sServiceNameStrP;

private:
    EnviroItem *GetItem(const char *name);
    void LoadEnviro();
    void ReadItemsFromFile(const StrPtr &path, ItemType origin);
    bool RewriteEnviro(const StrPtr &file, const char *name, const char *value, Error *e);

    static const char *const envVars[VarCount];

    EnviroTable *symbolTab = nullptr;
    StrBuf configFile;
    StrArray configFiles;
    StrBuf enviroFile;
    uint64_t configLoads = 0;
};
