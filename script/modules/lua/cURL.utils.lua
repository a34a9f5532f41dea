-- cURL.utils: small helpers of the cURL modules.
local utils = {}

-- A function that raises "<name> is not available in this build".
function utils.missing(name)
  return function()
    error(name .. ' is not available in this build', 2)
  end
end

-- Copies the constants (the names in capitals) of one table into another.
function utils.import_constants(from, to)
  for k, v in pairs(from) do
    if type(k) == 'string' and k:match('^[A-Z][A-Z0-9_]*$') then
      to[k] = v
    end
  end
  return to
end

return utils
