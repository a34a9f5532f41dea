// The Client's services for its handlers: the per-message views, replies to the server, the
// error report that lets a handler go on, the partial fstat record and the statistics report.
#include "client/client.h"

#include "client/clientsvc.h"
#include "client/clientuser.h"
#include "support/error.h"

void Client::NewHandler()
{
    // A view other than the Client caches what it converted; the next message must not see it.
    StrDict *view = GetOutputView();
    if (view != this)
        view->VClear();
    if (StrDict *names = GetFileNameView(); names != this && names != view)
        names->VClear();
}

ClientPathCache &Client::GetPathCache()
{
    if (!pathCache)
        pathCache = std::make_unique<ClientPathCache>();
    return *pathCache;
}

void Client::Confirm(const StrPtr *func)
{
    if (GetServerProtocol() <= 5)
        GetEnv();
    CopyVars();
    Invoke(func->Text());
}

void Client::ConditionalInvokeStats()
{
    if (!statsFunc.Length())
        return;
    if (sendFileCount > 0)
        SetVar("sendFileCount", sendFileCount);
    if (recvFileCount > 0)
        SetVar("recvFileCount", recvFileCount);
    if (sendFileBytes > 0)
        SetVar("sendFileBytes", sendFileBytes);
    if (recvFileBytes > 0)
        SetVar("recvFileBytes", recvFileBytes);
    if (sendFileCount || recvFileCount || sendFileBytes || recvFileBytes)
        Invoke(statsFunc.Text());
    sendFileCount = recvFileCount = 0;
    sendFileBytes = recvFileBytes = 0;
}

void Client::OutputError(Error *e)
{
    if (!e->Test())
        return;
    ++errors;
    if (ClientUser *ui = GetUi())
        ui->HandleError(e);
    e->Clear();
    ClearPromptAnswers();
}

void Client::FstatPartialAppend(StrDict *vars)
{
    if (!fstatPartial)
        fstatPartial = std::make_unique<StrBufTreeIdx>();
    StrRef var, val;
    for (int i = 0; vars->GetVar(i, var, val); ++i)
        fstatPartial->SetVar(var, val);
}

void Client::FstatPartialClear()
{
    fstatPartial.reset();
}
