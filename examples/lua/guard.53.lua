-- guard.53.lua: a client-side extension whose preCommand hook refuses to delete files by a
-- wildcard ("//depot/..." or "src/*"): files are deleted one name at a time here. Every other
-- command goes on. It runs in a program that switched extensions on, when ZVEXTENSIONS names
-- it: an absolute pattern such as /home/me/zvext/guard, or a name prefix ("guard") looked for
-- in the current folder and each folder above it.
local Client = Vireon.Core.Client

function preCommand()
  if Client.GetVar("func") ~= "delete" then
    return Client.Action.PASS
  end
  local argv = Client.GetVar("argv")
  for i = 1, Client.GetVar("argc") do
    if argv[i]:find("...", 1, true) or argv[i]:find("*", 1, true) then
      Client.ClientError("delete " .. argv[i] .. ": name the files one by one")
      return Client.Action.FAIL
    end
  end
  return Client.Action.PASS
end
