-- cURL.safe: the cURL module over lcurl.safe (failed transfers answer nil and an error object).
return require 'cURL.impl.cURL'(require 'lcurl.safe')
