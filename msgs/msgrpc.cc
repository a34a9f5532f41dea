// MsgRpc: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgrpc.h"
#include "msgs/msgsubsystem.h"

// Ports.
const ErrorId MsgRpc::BadZVPort = {ErrorOf(ES_RPC, 1, E_FATAL, 38, 1),
                                   "ZVPORT for this server is not valid: %zvport%."};
const ErrorId MsgRpc::NoHostnameForPort = {ErrorOf(ES_RPC, 2, E_FATAL, 38, 0),
                                           "Cannot find hostname to use for ZVPORT."};
// The whole text is the one argument, so whatever the caller puts in %errortext% is all the user
// sees. An empty value would leave a message with no words of its own.
const ErrorId MsgRpc::NameResolve = {ErrorOf(ES_RPC, 3, E_FAILED, 38, 1), "%errortext%"};

// RPC framing, connection and dispatch.
const ErrorId MsgRpc::Closed = {ErrorOf(ES_RPC, 4, E_FAILED, 38, 0),
                                "Partner exited unexpectedly."};
const ErrorId MsgRpc::NoPoss = {ErrorOf(ES_RPC, 5, E_FAILED, 38, 0),
                                "Required positional parameter missing."};
// Raised about what the partner is, whereas Closed and Read concern a connection that ended or a
// message that came in incomplete.
const ErrorId MsgRpc::NotZV = {ErrorOf(ES_RPC, 6, E_FAILED, 38, 0),
                               "RpcTransport: partner is not a Zorvane client/server."};
const ErrorId MsgRpc::Operat = {ErrorOf(ES_RPC, 7, E_FAILED, 38, 1),
                                "Operation '%operation%' failed."};
const ErrorId MsgRpc::Read = {ErrorOf(ES_RPC, 8, E_FAILED, 38, 0),
                              "RpcTransport: partial message read"};
// Fatal, as is Unconn: one reports connecting when a connection already exists, the other
// connecting on an rpc that was not opened. Both describe a wrong order of calls and not a network
// failure.
const ErrorId MsgRpc::Reconn = {ErrorOf(ES_RPC, 9, E_FATAL, 38, 0),
                                "Can't connect an existing connection!"};
const ErrorId MsgRpc::TooBig = {ErrorOf(ES_RPC, 10, E_FATAL, 38, 0), "Rpc buffer too big to send!"};
const ErrorId MsgRpc::UnReg = {ErrorOf(ES_RPC, 11, E_FATAL, 38, 1),
                               "Internal function '%function%' unregistered!"};
// Sub-code 13 follows 11 here because 12 belongs to TcpConnect further down. Entries are grouped
// by topic, not by number, so look through the whole catalog before taking a sub-code; the highest
// in use is 62.
const ErrorId MsgRpc::Unconn = {ErrorOf(ES_RPC, 13, E_FATAL, 38, 0),
                                "Connection attempt on unopened rpc!"};
// Names a full %address%, while TcpListen names only a %service%. The two have separate sub-codes,
// 14 and 16.
const ErrorId MsgRpc::Listen = {ErrorOf(ES_RPC, 14, E_FAILED, 38, 1), "Listen %address% failed."};

// TCP and child-process transports.
const ErrorId MsgRpc::TcpAccept = {ErrorOf(ES_RPC, 15, E_FAILED, 38, 0),
                                   "TCP connection accept failed."};
const ErrorId MsgRpc::TcpConnect = {ErrorOf(ES_RPC, 12, E_FAILED, 38, 1),
                                    "TCP connect to %host% failed."};
const ErrorId MsgRpc::TcpListen = {ErrorOf(ES_RPC, 16, E_FAILED, 38, 1),
                                   "TCP listen on %service% failed."};
// This is about the range of the port number, a bad setting that can be reported without any
// socket call having failed. TcpListen covers the listen itself.
const ErrorId MsgRpc::TcpPortInvalid = {ErrorOf(ES_RPC, 17, E_FAILED, 38, 1),
                                        "TCP port number %service% is out of range."};
const ErrorId MsgRpc::TcpRecv = {ErrorOf(ES_RPC, 18, E_FAILED, 38, 0), "TCP receive failed."};
const ErrorId MsgRpc::TcpSend = {ErrorOf(ES_RPC, 19, E_FAILED, 38, 0), "TCP send failed."};
// The mirror image of SslCleartext: here the client speaks SSL and the server does not, there the
// server speaks SSL and the client does not.
const ErrorId MsgRpc::TcpPeerSsl = {ErrorOf(ES_RPC, 20, E_FAILED, 38, 0),
                                    "Failed client SSL connection setup, server not using SSL."};
const ErrorId MsgRpc::Break = {ErrorOf(ES_RPC, 21, E_FAILED, 38, 0),
                               "TCP receive interrupted by client."};
// One entry serves more than one kind of wait, because the action is passed in as %operation%. The
// limit is printed from %seconds%, so the text stays right when the configured value changes.
const ErrorId MsgRpc::MaxWait = {
    ErrorOf(ES_RPC, 22, E_FAILED, 38, 2),
    "TCP %operation% exceeded maximum configured duration of %seconds% seconds."};
// Fatal, unlike the TCP accept, connect and listen failures above. %function% tells which step of
// the setup failed and %error% why, giving the count of 2.
const ErrorId MsgRpc::UnixDomainOpen = {
    ErrorOf(ES_RPC, 23, E_FATAL, 38, 2),
    "Fail to setup Unix-domain socket during %function% with error: %error%."};
// Concerns what was compiled in: the prefix names a transport this build lacks, so trying again
// with the same prefix cannot help.
const ErrorId MsgRpc::NoTransport = {
    ErrorOf(ES_RPC, 61, E_FATAL, 38, 1),
    "Connections with the protocol prefix '%prefix%' are not available in this build."};

// TLS transport and endpoint.
const ErrorId MsgRpc::SslAccept = {
    ErrorOf(ES_RPC, 24, E_FAILED, 38, 1),
    "SSL connection accept failed %error%.\n\tClient must add SSL protocol prefix to ZVPORT."};
const ErrorId MsgRpc::SslAcceptFailed = {
    ErrorOf(ES_RPC, 25, E_FAILED, 38, 2),
    "SSL connection accept failed %acceptFailedError% %failReason%."};
// A timeout has its own sub-code, 26 against 25 for SslAcceptFailed, so the two can be told apart
// without reading the text. The placeholder names differ too, and an argument set for one entry
// does not fill the other.
const ErrorId MsgRpc::SslAcceptTimeout = {
    ErrorOf(ES_RPC, 26, E_FAILED, 38, 1),
    "SSL connection accept failed (timeout) %acceptTimeoutError%."};
// The count is 3 because the argument inside the square brackets is counted like the two outside
// them: %hostFailed%, %connectFailedError% and %failReason%.
const ErrorId MsgRpc::SslConnectFailed = {
    ErrorOf(ES_RPC, 27, E_FAILED, 38, 3),
    "SSL connect to %hostFailed% failed %connectFailedError%[ {%failReason%}]."};
const ErrorId MsgRpc::SslConnectTimeout = {ErrorOf(ES_RPC, 28, E_FAILED, 38, 1),
                                           "SSL connect to %hostTimeout% timed out."};
const ErrorId MsgRpc::SslCloseEOF = {ErrorOf(ES_RPC, 29, E_FAILED, 38, 1),
                                     "SSL received EOF from %hostEOF%, closing connection."};
// This and SslNoOsTrustAnchors are the only warnings in the catalog; the other entries are failed
// or fatal. This one concerns the configured path and prints it, while the other concerns the
// operating system's store and has nothing to print.
const ErrorId MsgRpc::SslClientCaPathNotLoaded = {
    ErrorOf(ES_RPC, 30, E_WARN, 38, 1),
    "No CA certificates could be loaded from ssl.client.ca.path '%path%'."};
const ErrorId MsgRpc::SslNoOsTrustAnchors = {
    ErrorOf(ES_RPC, 31, E_WARN, 38, 0), "No CA certificates were found in the OS trust store."};
const ErrorId MsgRpc::SslCaExport = {
    ErrorOf(ES_RPC, 32, E_FAILED, 38, 0),
    "Failed to export CA certificates for outbound SSL connections."};
const ErrorId MsgRpc::SslRecv = {ErrorOf(ES_RPC, 33, E_FAILED, 38, 0), "SSL receive failed."};
const ErrorId MsgRpc::SslSend = {ErrorOf(ES_RPC, 34, E_FAILED, 38, 0), "SSL send failed."};
const ErrorId MsgRpc::SslInvalid = {ErrorOf(ES_RPC, 35, E_FAILED, 38, 1),
                                    "Invalid operation for SSL on %service%."};
const ErrorId MsgRpc::SslCtx = {ErrorOf(ES_RPC, 36, E_FAILED, 38, 1),
                                "Fail create ctx on %service%."};
const ErrorId MsgRpc::SslInit = {ErrorOf(ES_RPC, 37, E_FATAL, 38, 0),
                                 "Failed to initialize SSL library."};
const ErrorId MsgRpc::SslCleartext = {
    ErrorOf(ES_RPC, 38, E_FAILED, 38, 0),
    "Failed client connect, server using SSL.\nClient must add SSL protocol prefix to ZVPORT."};
// The minimum version is an argument, so raising the requirement needs no change to this text.
const ErrorId MsgRpc::SslLibMismatch = {ErrorOf(ES_RPC, 39, E_FAILED, 38, 1),
                                        "SSL library must be at least version %sslversion%."};
// The count of 2 takes in %protocolError%, which stands inside the bracketed part along with its
// line break and indent.
const ErrorId MsgRpc::SslProtocolError = {
    ErrorOf(ES_RPC, 40, E_FAILED, 38, 2),
    "SSL protocol error (fix the TLS settings): %protocolHost%[\n\t    {%protocolError%}]."};

// TLS credentials.
const ErrorId MsgRpc::SslCertGen = {ErrorOf(ES_RPC, 41, E_FATAL, 38, 0),
                                    "Unable to generate certificate or private key for server."};
// Reports that one of the two files is absent, without saying which. SslDirHasCreds is the
// opposite case, where finding credentials is itself the error.
const ErrorId MsgRpc::SslBadKeyFile = {
    ErrorOf(ES_RPC, 42, E_FATAL, 38, 0),
    "Either privatekey.txt or certificate.txt files do not exist."};
const ErrorId MsgRpc::SslGetPubKey = {ErrorOf(ES_RPC, 43, E_FATAL, 38, 0),
                                      "Unable to get public key for token generation."};
const ErrorId MsgRpc::SslBadDir = {ErrorOf(ES_RPC, 44, E_FATAL, 38, 0),
                                   "ZVSSLDIR not defined or does not reference a valid directory."};
const ErrorId MsgRpc::SslBadFsSecurity = {
    ErrorOf(ES_RPC, 45, E_FATAL, 38, 0),
    "ZVSSLDIR directory or key and certificate files not secure."};
const ErrorId MsgRpc::SslDirHasCreds = {
    ErrorOf(ES_RPC, 46, E_FATAL, 38, 0),
    "ZVSSLDIR contains credentials, please remove key and certificate files."};
// Ownership is compared with the effective user of the process, which can differ from the user who
// started it. SslBadFsSecurity is the separate complaint that the directory or files are not
// secure.
const ErrorId MsgRpc::SslCredsBadOwner = {
    ErrorOf(ES_RPC, 47, E_FATAL, 38, 0),
    "ZVSSLDIR or credentials files not owned by Zorvane process effective user."};
const ErrorId MsgRpc::SslCertBadDates = {ErrorOf(ES_RPC, 48, E_FATAL, 38, 0),
                                         "Certificate date range invalid."};
const ErrorId MsgRpc::SslCertBad = {ErrorOf(ES_RPC, 49, E_FATAL, 38, 0),
                                    "Certificate failed validation."};
// Failed and not fatal, unlike SslCertBad just above. Code that acts on severity will therefore
// treat a bad chain and a bad certificate differently.
const ErrorId MsgRpc::SslCertBadChain = {ErrorOf(ES_RPC, 50, E_FAILED, 38, 0),
                                         "Certificate chain failed validation."};
const ErrorId MsgRpc::SslCertMalformed = {ErrorOf(ES_RPC, 51, E_FATAL, 38, 0),
                                          "Certificate is malformed."};
// Prints both sides of the comparison, so a user can see whether the certificate or the ZVPORT
// setting is the one to correct.
const ErrorId MsgRpc::SslCertBadSubject = {
    ErrorOf(ES_RPC, 52, E_FAILED, 38, 2),
    "Certificate's subject (%subject%) doesn't match ZVPORT (%port%)."};
const ErrorId MsgRpc::SslNoCredentials = {ErrorOf(ES_RPC, 53, E_FATAL, 38, 0),
                                          "SSL credentials do not exist."};
const ErrorId MsgRpc::SslFailGetExpire = {ErrorOf(ES_RPC, 54, E_FAILED, 38, 0),
                                          "Failed to get certificate's expiration date."};
// The limit of 24855 days keeps the period, counted in seconds, within a signed 32-bit integer:
// 24855 * 86400 is 2147472000, below 2147483647, while 24856 days would give 2147558400. Zero is
// refused as well. The text is two adjacent literals joined by the compiler, so the space ending
// the first is needed.
const ErrorId MsgRpc::SslCfgExpire = {ErrorOf(ES_RPC, 55, E_FAILED, 38, 1),
                                      "Certificate config.txt: invalid EX value \"%exValue%\", "
                                      "must be number > 0 and <= 24855 days."};
// Lists the accepted words in the text itself, so a new unit has to be added here too. The
// rejected value is not an argument, unlike in SslCfgExpire.
const ErrorId MsgRpc::SslCfgUnits = {
    ErrorOf(ES_RPC, 56, E_FAILED, 38, 0),
    "Certificate config.txt: invalid UNITS value, must be either secs, mins, hours, or days."};
// The range is that of a signed 32-bit integer, so zero and negative numbers of days are accepted,
// which SslCfgExpire refuses. Sub-code 62 is out of sequence with its neighbours.
const ErrorId MsgRpc::SslCfgStart = {ErrorOf(ES_RPC, 62, E_FAILED, 38, 1),
                                     "Certificate config.txt: invalid SV value \"%svValue%\", "
                                     "must be a number of days from -2147483648 to 2147483647."};
// Despite the name, RSA is not the only type accepted: the text also allows EC, ED25519 and ED448.
const ErrorId MsgRpc::SslKeyNotRSA = {ErrorOf(ES_RPC, 57, E_FAILED, 38, 0),
                                      "Fail load key, not of type RSA/EC/ED25519/ED448."};

// Server key trust check.
const ErrorId MsgRpc::HostKeyUnknown = {
    ErrorOf(ES_RPC, 58, E_FAILED, 38, 3),
    "The authenticity of '%host%' can't be established,\nthis may be your first attempt to connect "
    "to this ZVPORT.\nThe fingerprint for the key sent to your client is\n%key%[\nTo allow "
    "connection use the '%cmd%' command.]"};
// Takes the same three arguments as HostKeyUnknown but has its own sub-code, 59 against 58, so a
// changed key is never mistaken by code for a first connection. The literals are joined as they
// stand; line breaks come only from the \n escapes, and the spaces at the ends of the pieces keep
// words apart.
const ErrorId MsgRpc::HostKeyMismatch = {
    ErrorOf(ES_RPC, 59, E_FAILED, 38, 3),
    "******* WARNING ZVPORT IDENTIFICATION HAS CHANGED! *******\nIt is possible that someone is "
    "intercepting your connection\nto the Zorvane ZVPORT '%host%'\nIf this is not a scheduled key "
    "change, then you should contact\nyour Zorvane administrator.\nThe fingerprint for the "
    "mismatched key sent to your client is\n%key%[\nTo allow connection use the '%cmd%' command.]"};

// Set only above the network layer: client library, Python module, extension runtime.
const ErrorId MsgRpc::RateLimit = {
    ErrorOf(ES_RPC, 60, E_FAILED, 38, 1),
    "Command terminated by rate limit, try again in %seconds% seconds."};
