// ZVTag: the names of the wire vocabulary shared by both ends: the functions the server calls on
// the client, the connection-level functions the client serves itself, and the client level.
#pragma once

// Holds string constants and nothing else, so the struct serves as a scope and needs no object.
// The text of each constant is what travels between the two ends: renaming an identifier is a
// local matter, but changing a string breaks the exchange with a peer that still uses the old one.
// The members are plain character pointers, so compare their contents, not their addresses.
struct ZVTag
{
    // The client level announced in the "client" protocol value.
    static constexpr const char *l_client = "101";

    // From here to c_SSO each string is "client-" followed by the identifier without its c_
    // prefix. Keep new entries in step, so that a name seen in a trace leads straight to its
    // constant.
    static constexpr const char *c_OpenFile = "client-OpenFile";
    static constexpr const char *c_OpenDiff = "client-OpenDiff";
    static constexpr const char *c_OpenMatch = "client-OpenMatch";
    static constexpr const char *c_WriteFile = "client-WriteFile";
    static constexpr const char *c_ChunkMap = "client-ChunkMap";
    static constexpr const char *c_WriteFileChunks = "client-WriteFileChunks";
    static constexpr const char *c_WriteDiff = "client-WriteDiff";
    static constexpr const char *c_WriteMatch = "client-WriteMatch";
    static constexpr const char *c_CloseFile = "client-CloseFile";
    static constexpr const char *c_CloseDiff = "client-CloseDiff";
    static constexpr const char *c_CloseMatch = "client-CloseMatch";
    static constexpr const char *c_AckMatch = "client-AckMatch";
    static constexpr const char *c_DeleteFile = "client-DeleteFile";
    static constexpr const char *c_ChmodFile = "client-ChmodFile";
    static constexpr const char *c_CheckFile = "client-CheckFile";
    static constexpr const char *c_ConvertFile = "client-ConvertFile";
    static constexpr const char *c_ReconcileEdit = "client-ReconcileEdit";
    static constexpr const char *c_MoveFile = "client-MoveFile";
    static constexpr const char *c_ActionResolve = "client-ActionResolve";
    // The two open names differ by their digit, while there is a single write name and a single
    // close name for merges.
    static constexpr const char *c_OpenMerge2 = "client-OpenMerge2";
    static constexpr const char *c_OpenMerge3 = "client-OpenMerge3";
    static constexpr const char *c_WriteMerge = "client-WriteMerge";
    static constexpr const char *c_CloseMerge = "client-CloseMerge";
    static constexpr const char *c_ReceiveFiles = "client-ReceiveFiles";
    static constexpr const char *c_SendFile = "client-SendFile";
    static constexpr const char *c_EditData = "client-EditData";
    static constexpr const char *c_InputData = "client-InputData";
    static constexpr const char *c_ReconcileAdd = "client-ReconcileAdd";
    static constexpr const char *c_ReconcileFlush = "client-ReconcileFlush";
    static constexpr const char *c_ExactMatch = "client-ExactMatch";
    // Contains none of the words ZVDebug::IsSecret looks for, so masking of a prompted reply
    // depends on a SecretScope and not on this name.
    static constexpr const char *c_Prompt = "client-Prompt";
    static constexpr const char *c_Progress = "client-Progress";
    static constexpr const char *c_ErrorPause = "client-ErrorPause";
    static constexpr const char *c_HandleError = "client-HandleError";
    static constexpr const char *c_Message = "client-Message";
    static constexpr const char *c_OutputError = "client-OutputError";
    static constexpr const char *c_OutputInfo = "client-OutputInfo";
    static constexpr const char *c_OutputData = "client-OutputData";
    static constexpr const char *c_OutputText = "client-OutputText";
    static constexpr const char *c_OutputBinary = "client-OutputBinary";
    static constexpr const char *c_FstatInfo = "client-FstatInfo";
    static constexpr const char *c_FstatPartial = "client-FstatPartial";
    static constexpr const char *c_OpenUrl = "client-OpenUrl";
    static constexpr const char *c_WriteVarPartial = "client-WriteVarPartial";
    static constexpr const char *c_AltSync = "client-AltSync";
    static constexpr const char *c_Ack = "client-Ack";
    static constexpr const char *c_Ping = "client-Ping";
    static constexpr const char *c_Crypto = "client-Crypto";
    // IsSecret matches this name through "passw", ignoring case. A new spelling has to keep one of
    // its words, or the name stops counting as secret in debug output.
    static constexpr const char *c_SetPassword = "client-SetPassword";
    static constexpr const char *c_SSO = "client-SSO";

    // The p_ strings carry no prefix and equal their identifiers after p_, including the capital
    // in "errorHandler".
    static constexpr const char *p_flush1 = "flush1";
    static constexpr const char *p_release = "release";
    static constexpr const char *p_protocol = "protocol";
    static constexpr const char *p_errorHandler = "errorHandler";
};
