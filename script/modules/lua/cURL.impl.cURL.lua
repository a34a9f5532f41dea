-- cURL.impl.cURL: builds the cURL module over a native module (lcurl or lcurl.safe). Easy
-- handles are the native ones; cURL.easy takes a table of options, and perform a table of
-- callbacks for that transfer.
local utils = require 'cURL.utils'

return function(curl)
  local cURL = utils.import_constants(curl, {})

  -- A new easy handle with the options of the table opts (when given).
  function cURL.easy(opts)
    if opts ~= nil and type(opts) ~= 'table' then
      error("bad argument #1 to 'easy' (table expected, got " .. type(opts) .. ')', 2)
    end
    return curl.easy(opts)
  end
  cURL.easy_init = cURL.easy

  cURL.version = curl.version
  for _, name in ipairs{'multi', 'share', 'form', 'version_info'} do
    cURL[name] = utils.missing(name)
  end
  return cURL
end
