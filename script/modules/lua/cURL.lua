-- cURL: easy handles with their options given in a table, over lcurl (errors are raised).
return require 'cURL.impl.cURL'(require 'lcurl')
