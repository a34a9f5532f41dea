// The client's dispatch table: every server-to-client function and its handler. It is searched
// before the RPC layer's built-in table, so its flush1, release, protocol and errorHandler rows
// replace the built-in ones. Leans on the handler files of the client.
#include "client/clientdispatch.h"

#include "client/client.h"
#include "client/clientaltsync.h"
#include "client/clientauth.h"
#include "client/clientchunkmap.h"
#include "client/clientfileops.h"
#include "client/clientmatch.h"
#include "client/clientmessages.h"
#include "client/clientreceivefiles.h"
#include "client/clientreconcile.h"
#include "client/clientresolve.h"
#include "client/clientsendfile.h"
#include "client/clientwritefile.h"
#include "support/zvtag.h"

namespace {

// Rows hold functions of an Rpc; the handlers are functions of the Client that owns it.
template <void (*Handler)(Client *, Error *)> void Serve(Rpc *rpc, Error *e)
{
    Handler(static_cast<Client *>(rpc), e);
}

} // namespace

// The rows keep the order of the protocol's function list. The merge and reconcile functions
// get their rows together with their handlers.
const RpcDispatch clientDispatch[] = {
    {ZVTag::c_OpenFile, Serve<clientOpenFile>},
    {ZVTag::c_OpenDiff, Serve<clientOpenFile>},
    {ZVTag::c_OpenMatch, Serve<clientOpenFile>},
    {ZVTag::c_WriteFile, Serve<clientWriteFile>},
    {ZVTag::c_ChunkMap, Serve<clientChunkMap>},
    {ZVTag::c_WriteFileChunks, Serve<clientWriteFileChunks>},
    {ZVTag::c_WriteDiff, Serve<clientWriteFile>},
    {ZVTag::c_WriteMatch, Serve<clientWriteFile>},
    {ZVTag::c_CloseFile, Serve<clientCloseFile>},
    {ZVTag::c_CloseDiff, Serve<clientCloseFile>},
    {ZVTag::c_CloseMatch, Serve<clientCloseFile>},
    {ZVTag::c_AckMatch, Serve<clientAckMatch>},
    {ZVTag::c_DeleteFile, Serve<clientDeleteFile>},
    {ZVTag::c_ChmodFile, Serve<clientChmodFile>},
    {ZVTag::c_CheckFile, Serve<clientCheckFile>},
    {ZVTag::c_ConvertFile, Serve<clientConvertFile>},
    {ZVTag::c_ReconcileEdit, Serve<clientReconcileEdit>},
    {ZVTag::c_MoveFile, Serve<clientMoveFile>},
    {ZVTag::c_ActionResolve, Serve<clientActionResolve>},
    {ZVTag::c_OpenMerge2, Serve<clientOpenMerge>},
    {ZVTag::c_OpenMerge3, Serve<clientOpenMerge>},
    {ZVTag::c_WriteMerge, Serve<clientWriteMerge>},
    {ZVTag::c_CloseMerge, Serve<clientCloseMerge>},
    {ZVTag::c_ReceiveFiles, Serve<clientReceiveFiles>},
    {ZVTag::c_SendFile, Serve<clientSendFile>},
    {ZVTag::c_EditData, Serve<clientEditData>},
    {ZVTag::c_InputData, Serve<clientInputData>},
    {ZVTag::c_ReconcileAdd, Serve<clientReconcileAdd>},
    {ZVTag::c_ReconcileFlush, Serve<clientReconcileFlush>},
    {ZVTag::c_ExactMatch, Serve<clientExactMatch>},
    {ZVTag::c_Prompt, Serve<clientPrompt>},
    {ZVTag::c_Progress, Serve<clientProgress>},
    {ZVTag::c_ErrorPause, Serve<clientErrorPause>},
    {ZVTag::c_HandleError, Serve<clientHandleError>},
    {ZVTag::c_Message, Serve<clientMessage>},
    {ZVTag::c_OutputError, Serve<clientOutputError>},
    {ZVTag::c_OutputInfo, Serve<clientOutputInfo>},
    {ZVTag::c_OutputData, Serve<clientOutputInfo>},
    {ZVTag::c_OutputText, Serve<clientOutputText>},
    {ZVTag::c_OutputBinary, Serve<clientOutputBinary>},
    {ZVTag::c_FstatInfo, Serve<clientFstatInfo>},
    {ZVTag::c_FstatPartial, Serve<clientFstatPartial>},
    {ZVTag::c_OpenUrl, Serve<clientOpenUrl>},
    {ZVTag::c_WriteVarPartial, Serve<clientWriteVarPartial>},
    {ZVTag::c_AltSync, Serve<clientAltSync>},
    {ZVTag::c_Ack, Serve<clientAck>},
    {ZVTag::c_Ping, Serve<clientPing>},
    {ZVTag::c_Crypto, Serve<clientCrypto>},
    {ZVTag::c_SetPassword, Serve<clientSetPassword>},
    {ZVTag::c_SSO, Serve<clientSingleSignon>},
    {ZVTag::p_flush1, Serve<clientFlush1>},
    {ZVTag::p_release, Serve<clientRelease>},
    {ZVTag::p_protocol, Serve<clientProtocol>},
    {ZVTag::p_errorHandler, Serve<clientFatalError>},
    {nullptr, nullptr},
};
