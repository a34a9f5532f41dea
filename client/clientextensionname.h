// IsClientExtensionName: whether a path names a file this client's extension loader could load,
// so that the path rule keeps a server from placing one (client/clientsvc.cc). Leans on the
// patterns of ClientScript.
#pragma once

class Client;
class StrPtr;

// True when the last component of path begins with the file-name part of one of the client's
// extension patterns (those of ZVEXTENSIONS, and the first word of the login setting, which may
// name a login extension) and ends in ".53.lua". Letters are compared without case: where the
// file system folds case, "HOOK.53.LUA" would replace "hook.53.lua".
bool IsClientExtensionName(Client *client, const StrPtr &path);
