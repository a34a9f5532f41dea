// ClientTempFiles: the temporaries live in the system temporary folder and go with the table.
#include "client/clienttempfiles.h"

#include "client/client.h"
#include "support/error.h"
#include "sys/filesys.h"

namespace {

const StrRef handleName("clientTempFiles");

} // namespace

ClientTempFiles::ClientTempFiles() = default;

// The files still in the vector are deleted here and, being marked delete-on-close, go with it;
// one taken by GetRemove is no longer touched.
ClientTempFiles::~ClientTempFiles()
{
    files.clear();
    names.Clear();
}

ClientTempFiles *ClientTempFiles::GetHandle(Client *client, Error *e, bool create)
{
    Handlers *handlers = client->GetHandlers();
    Error kind;
    if (auto *held = handlers->Get<ClientTempFiles>(&handleName, &kind, false))
        return held;
    if (kind.Test()) {
        if (e)
            *e = kind;
        return nullptr;
    }
    if (!create)
        return nullptr;
    Error local;
    if (!e)
        e = &local;
    // An error left in e by earlier work is dropped, so the test after Install sees only a refused
    // registration. In that case the unique_ptr frees the table.
    e->Clear();
    auto table = std::make_unique<ClientTempFiles>();
    handlers->Install(&handleName, table.get(), e);
    if (e->Test())
        return nullptr;
    return table.release();
}

FileSys *ClientTempFiles::Put(const char *name, Error *e)
{
    std::unique_ptr<FileSys> f = FileSys::CreateUPtr(FTYPE_BINARY);
    if (!f)
        return nullptr;
    f->SetDeleteOnClose();
    f->MakeGlobalTemp();
    // The index is the size before the push: with two files held, the third gets 2. Naming comes
    // first, so a refusal leaves the vector unchanged.
    if (!names.Put(name, static_cast<int>(files.size()), e))
        return nullptr;
    files.push_back(std::move(f));
    return files.back().get();
}

FileSys *ClientTempFiles::GetRemove(const char *name)
{
    StrIntNode *node = names.Get(name);
    if (!node || node->value < 0 || node->value >= static_cast<int>(files.size()))
        return nullptr;
    // The slot stays, now null, so later indexes remain right.
    return files[static_cast<size_t>(node->value)].release();
}
