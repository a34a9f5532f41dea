// ClientTempFiles: named temporary files that outlive one message (a server chunk map waiting
// for the file it describes), registered under the handle "clientTempFiles". Leans on
// LastChance, FileSys and StrIntTree.
#pragma once

#include <memory>
#include <vector>

#include "client/strinttree.h"
#include "support/handler.h"

class Client;
class Error;
class FileSys;

class ClientTempFiles : public LastChance
{
public:
    ClientTempFiles();
    ~ClientTempFiles() override;

    // The client's table, made and registered when asked to create it; null when there is none
    // or it cannot be registered, or the name holds another kind (the reason in e).
    static ClientTempFiles *GetHandle(Client *client, Error *e, bool create);

    // A fresh delete-on-close temporary for the name, still owned here; null when refused.
    FileSys *Put(const char *name, Error *e);
    // The name's temporary, handed over to the caller; null when none is held.
    FileSys *GetRemove(const char *name);

private:
    std::vector<std::unique_ptr<FileSys>> files; // a taken file leaves a null slot
    StrIntTree names;                            // name to index in files
};
