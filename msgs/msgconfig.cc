// MsgConfig: every entry's severity, generic code, argument count, sub-code and format.
// The one place these codes are assigned, never renumbered (peers and logs know a message by its
// code); tools/gen_msgcodes.py reads this file.
#include "msgs/msgconfig.h"
#include "msgs/msgsubsystem.h"

// Debug levels.
const ErrorId MsgConfig::DebugDb = {ErrorOf(ES_CONFIG, 1, E_INFO, 0, 0),
                                    "Enables debug logging from the database.\n"};
// Inside the packed int only the sub-code tells the entries of this catalog apart, since all have
// severity E_INFO, generic 0 and no arguments. This one is 0x10000002 plus ES_CONFIG shifted left
// by 10.
const ErrorId MsgConfig::DebugDiff = {ErrorOf(ES_CONFIG, 2, E_INFO, 0, 0),
                                      "Enables debug logging from the diff/merge subsystem.\n"};
const ErrorId MsgConfig::DebugDm = {ErrorOf(ES_CONFIG, 3, E_INFO, 0, 0),
                                    "Enables debug logging from the data manager subsystem.\n"};
const ErrorId MsgConfig::DebugDmc = {
    ErrorOf(ES_CONFIG, 4, E_INFO, 0, 0),
    "Enables debug logging from the data manager collections subsystem.\n"};
// DebugFtp, DebugOptions, DebugOb, DebugCluster and DebugZk share this text word for word. Each
// keeps its own record, so that sub-codes 5, 10, 18, 23 and 24 stay taken and are not given to
// other messages.
const ErrorId MsgConfig::DebugFtp = {
    ErrorOf(ES_CONFIG, 5, E_INFO, 0, 0),
    "This configurable has been deprecated and is no longer used.\n"};
const ErrorId MsgConfig::DebugHandle = {
    ErrorOf(ES_CONFIG, 6, E_INFO, 0, 0),
    "Enables debug logging from the connection scoped state handler subsystem.\n"};
const ErrorId MsgConfig::DebugLbr = {
    ErrorOf(ES_CONFIG, 7, E_INFO, 0, 0),
    "Enables debug logging from the librarian subsystem (archive management).\n"};
const ErrorId MsgConfig::DebugMap = {ErrorOf(ES_CONFIG, 8, E_INFO, 0, 0),
                                     "Enables debug logging from the map subsystem.\n"};
const ErrorId MsgConfig::DebugNet = {ErrorOf(ES_CONFIG, 9, E_INFO, 0, 0),
                                     "Enables debug logging from the network subsystem.\n"};
const ErrorId MsgConfig::DebugOptions = {
    ErrorOf(ES_CONFIG, 10, E_INFO, 0, 0),
    "This configurable has been deprecated and is no longer used.\n"};
const ErrorId MsgConfig::DebugPeek = {
    ErrorOf(ES_CONFIG, 11, E_INFO, 0, 0),
    "Enables debug logging related to lockless database reads.\n"};
const ErrorId MsgConfig::DebugRcs = {ErrorOf(ES_CONFIG, 12, E_INFO, 0, 0),
                                     "Enables debug logging from the RCS subsystem.\n"};
// Two thresholds in one level: 4 logs array deletions only, while 5 or more logs deletions and
// extensions.
const ErrorId MsgConfig::DebugRecords = {
    ErrorOf(ES_CONFIG, 13, E_INFO, 0, 0),
    "Enables debug logging of array deletion when >= 4 and extensions when >= 5.\n"};
const ErrorId MsgConfig::DebugRpc = {ErrorOf(ES_CONFIG, 14, E_INFO, 0, 0),
                                     "Enables debug logging from the RPC subsystem.\n"};
// Additive means that a level includes those below it: level 3 logs command ends and also the
// starts and track information of levels 1 and 2. The three spaces before "are logged" line up the
// wrapped text of level 4 with the words after its number.
const ErrorId MsgConfig::DebugServer = {
    ErrorOf(ES_CONFIG, 15, E_INFO, 0, 0),
    "Enables server logging of commands (levels are additive):\n\t0: Fatal errors and some system "
    "events will be logged\n\t1: All command starts and track information on long commands are "
    "logged\n\t2: Track information is logged\n\t3: All ends are logged\n\t4: All warnings and "
    "details related server locks and network addresses\n\t   are logged\n\t5: Database locking, "
    "monitor and resource pressure information is logged\n"};
const ErrorId MsgConfig::DebugSpec = {
    ErrorOf(ES_CONFIG, 16, E_INFO, 0, 0),
    "Enables debug logging from the spec parser/formatter subsystem.\n"};
// The scale runs against the usual sense: 1 gives the most detail, and higher values log less
// because the thresholds rise. Only 0 turns tracking off, and -1 leaves the choice to the number
// of users. The space before 0, 1 and 2 keeps the digits in line with -1.
const ErrorId MsgConfig::DebugTrack = {
    ErrorOf(ES_CONFIG, 17, E_INFO, 0, 0),
    "Performance tracking detail:\n\t-1: Choose a level from the number of users\n\t 0: Off\n\t 1: "
    "The most detail, whatever the number of users\n\t 2 and above: Increasing thresholds before "
    "tracking information is logged\n"};
const ErrorId MsgConfig::DebugOb = {
    ErrorOf(ES_CONFIG, 18, E_INFO, 0, 0),
    "This configurable has been deprecated and is no longer used.\n"};
const ErrorId MsgConfig::DebugViewgen = {
    ErrorOf(ES_CONFIG, 19, E_INFO, 0, 0),
    "Enables debug logging from the streams view generator subsystem.\n"};
const ErrorId MsgConfig::DebugRpl = {ErrorOf(ES_CONFIG, 20, E_INFO, 0, 0),
                                     "Enables debug logging from the replication subsystem.\n"};
const ErrorId MsgConfig::DebugSsl = {ErrorOf(ES_CONFIG, 21, E_INFO, 0, 0),
                                     "Enables debug logging of SSL operations.\n"};
// Changes the form of debug lines, by putting a timestamp before them, where its neighbours turn
// on output of their own.
const ErrorId MsgConfig::DebugTime = {
    ErrorOf(ES_CONFIG, 22, E_INFO, 0, 0),
    "When enabled, debug logging information will be prefixed with timestamps.\n"};
const ErrorId MsgConfig::DebugCluster = {
    ErrorOf(ES_CONFIG, 23, E_INFO, 0, 0),
    "This configurable has been deprecated and is no longer used.\n"};
const ErrorId MsgConfig::DebugZk = {
    ErrorOf(ES_CONFIG, 24, E_INFO, 0, 0),
    "This configurable has been deprecated and is no longer used.\n"};
const ErrorId MsgConfig::DebugLdap = {ErrorOf(ES_CONFIG, 25, E_INFO, 0, 0),
                                      "Enables debug logging from the LDAP subsystem.\n"};
const ErrorId MsgConfig::DebugDvcs = {ErrorOf(ES_CONFIG, 26, E_INFO, 0, 0),
                                      "Enables debug logging from the DVCS subsystem.\n"};
const ErrorId MsgConfig::DebugGraph = {ErrorOf(ES_CONFIG, 27, E_INFO, 0, 0),
                                       "Enables debug logging from the graph depot subsystem.\n"};
const ErrorId MsgConfig::DebugTavik = {ErrorOf(ES_CONFIG, 28, E_INFO, 0, 0),
                                       "Enables debug logging from the Git connector component.\n"};
const ErrorId MsgConfig::DebugFovr = {ErrorOf(ES_CONFIG, 29, E_INFO, 0, 0),
                                      "Enables debug logging from the failover subsystem.\n"};
const ErrorId MsgConfig::DebugScript = {
    ErrorOf(ES_CONFIG, 30, E_INFO, 0, 0),
    "Enables debug logging of usage of the embedded Lua interpreter.\n"};
// The marks %' and '% enclose literal text and name no argument, so the count stays 0 in spite of
// the percent signs. The single quotes outside them are ordinary characters: without the marks the
// text reads (see 'zv help storage').
const ErrorId MsgConfig::DebugStg = {
    ErrorOf(ES_CONFIG, 31, E_INFO, 0, 0),
    "Enables debug logging from the storage subsystem (see '%'zv help storage'%').\n"};
const ErrorId MsgConfig::DebugThread = {ErrorOf(ES_CONFIG, 32, E_INFO, 0, 0),
                                        "Enables debug logging of the thread manager subsystem.\n"};
const ErrorId MsgConfig::DebugExts = {ErrorOf(ES_CONFIG, 33, E_INFO, 0, 0),
                                      "Enables debug logging of the extensions subsystem.\n"};
const ErrorId MsgConfig::DebugProtect = {ErrorOf(ES_CONFIG, 34, E_INFO, 0, 0),
                                         "Enables debug logging of the protections subsystem.\n"};
const ErrorId MsgConfig::DebugHeartbeat = {ErrorOf(ES_CONFIG, 35, E_INFO, 0, 0),
                                           "Enables debug logging of the heartbeat subsystem.\n"};
const ErrorId MsgConfig::DebugShelve = {ErrorOf(ES_CONFIG, 36, E_INFO, 0, 0),
                                        "Enables debug logging of the shelving subsystem.\n"};
const ErrorId MsgConfig::DebugSqw = {
    ErrorOf(ES_CONFIG, 37, E_INFO, 0, 0),
    "Enables debug logging of the stream view queue worker subsystem.\n"};
const ErrorId MsgConfig::DebugStm = {ErrorOf(ES_CONFIG, 38, E_INFO, 0, 0),
                                     "Enables debug logging of stream materialisation.\n"};
const ErrorId MsgConfig::DebugPcheck = {ErrorOf(ES_CONFIG, 39, E_INFO, 0, 0),
                                        "Enables debug logging of parallel checkpoints.\n"};
const ErrorId MsgConfig::DebugTopology = {ErrorOf(ES_CONFIG, 40, E_INFO, 0, 0),
                                          "Enables debug logging of the topology subsystem.\n"};
const ErrorId MsgConfig::DebugResource = {
    ErrorOf(ES_CONFIG, 41, E_INFO, 0, 0),
    "Enables debug logging of the resource pressure subsystem.\n"};
const ErrorId MsgConfig::DebugS3 = {ErrorOf(ES_CONFIG, 42, E_INFO, 0, 0),
                                    "Enables debug logging of the S3 object storage subsystem.\n"};
const ErrorId MsgConfig::DebugSuptool = {ErrorOf(ES_CONFIG, 43, E_INFO, 0, 0),
                                         "Enables debug logging of the support tool subsystem.\n"};
const ErrorId MsgConfig::DebugElog = {ErrorOf(ES_CONFIG, 44, E_INFO, 0, 0),
                                      "Enables debug logging of the exported logging system.\n"};
const ErrorId MsgConfig::DebugDltxfer = {ErrorOf(ES_CONFIG, 45, E_INFO, 0, 0),
                                         "Enables debug logging of the delta transfer.\n"};
const ErrorId MsgConfig::DebugPerf = {ErrorOf(ES_CONFIG, 46, E_INFO, 0, 0),
                                      "Enables display of performance stats.\n"};
// Sub-code 47 ends the debug levels; numeric tunables follow from 48 and string tunables from 108.
// The groups leave no gaps, so a debug level added later cannot be numbered next to its kind and
// takes a number after 117.
const ErrorId MsgConfig::DebugWebserver = {ErrorOf(ES_CONFIG, 47, E_INFO, 0, 0),
                                           "Enables debug logging of the webserver subsystem.\n"};

// Numeric tunables.
const ErrorId MsgConfig::DiffSlimit1 = {
    ErrorOf(ES_CONFIG, 48, E_INFO, 0, 0),
    "The maximum length of a diff snake (the number of lines searched for a\nmatching chunk) for "
    "files with more lines than '%'diff.sthresh'%'.\n"};
// With diff.sthresh at 1000, a file of 1000 lines comes under this limit and one of 1001 lines
// under diff.slimit1, so every file has exactly one of the two.
const ErrorId MsgConfig::DiffSlimit2 = {
    ErrorOf(ES_CONFIG, 49, E_INFO, 0, 0),
    "The maximum length of a diff snake (the number of lines searched for a\nmatching chunk) for "
    "files with at most '%'diff.sthresh'%' lines.\n"};
// The "<=" here, "at most" in DiffSlimit2 and "more lines than" in DiffSlimit1 describe one
// boundary; if the comparison changes, all three texts must.
const ErrorId MsgConfig::DiffSthresh = {
    ErrorOf(ES_CONFIG, 50, E_INFO, 0, 0),
    "Files with <= this number of lines use '%'diff.slimit2'%' instead of '%'diff.slimit1'%'.\n"};
const ErrorId MsgConfig::DmMaxkey = {ErrorOf(ES_CONFIG, 51, E_INFO, 0, 0),
                                     "Maximum length of a database key value.\n"};
// The same number also bounds the sample described in FilesysCompressedentropy, so raising it
// makes both checks read more of the file.
const ErrorId MsgConfig::FilesysBinaryscan = {
    ErrorOf(ES_CONFIG, 52, E_INFO, 0, 0),
    "The maximum number of bytes of a file to check for non-textual content when\nperforming "
    "filetype detection.\n"};
const ErrorId MsgConfig::FilesysBufsize = {ErrorOf(ES_CONFIG, 53, E_INFO, 0, 0),
                                           "Default buffer size for file IO.\n"};
// The range ends at 800 because a byte carries at most 8 bits of entropy, reached when all 256
// values are equally frequent. At the default of 750, a sample measuring 7.50 bits per byte
// already counts as compressed, while one of 7.49 does not. A lower threshold thus exempts more
// files from compression.
const ErrorId MsgConfig::FilesysCompressedentropy = {
    ErrorOf(ES_CONFIG, 54, E_INFO, 0, 0),
    "The byte-entropy threshold (in hundredths of a bit per byte, 0-800) at or above\nwhich raw "
    "binary content is treated as already-compressed and is not\ntransfer-compressed when served "
    "(e.g. via the REST API).  Default 750 (7.5\nbits/byte).  The sample size is bounded by "
    "filesys.binaryscan.\n"};
// High ASCII means bytes of 0x80 and above; a file of plain 7-bit text has none, so this setting
// does not affect it.
const ErrorId MsgConfig::FilesysDetectunicode = {
    ErrorOf(ES_CONFIG, 55, E_INFO, 0, 0),
    "If enabled and a file has high ASCII characters try and detect as unicode\n"};
// Plain 7-bit text is valid UTF8 too, so level 1 asks for high characters as well, or every such
// file would be typed utf8. Level 2 looks for the BOM alone: a valid UTF8 file without one is not
// detected as utf8.
const ErrorId MsgConfig::FilesysDetectutf8 = {
    ErrorOf(ES_CONFIG, 56, E_INFO, 0, 0),
    "UTF8 filetype detection:\n\t0: Off\n\t1: If file has high ASCII characters and is valid UTF8, "
    "detect as '%'utf8'%'\n\t   before falling back to ZVCHARSET to detect as unicode\n\t2: Only "
    "detect as '%'utf8'%' if the file includes a UTF8 BOM\n"};
// Age is counted from the last modification of the .lck file. A value of 5000 lets a lock file
// untouched for six seconds be removed, so it should exceed the time a live owner may hold the
// lock without touching the file.
const ErrorId MsgConfig::FilesysLockdelay = {
    ErrorOf(ES_CONFIG, 57, E_INFO, 0, 0),
    "If a .lck file was last modified longer ago that this number of milliseconds\nattempt to "
    "delete it in case the owner has gone but left the file.\n"};
const ErrorId MsgConfig::FilesysLocktimeout = {
    ErrorOf(ES_CONFIG, 58, E_INFO, 0, 0),
    "Lock acquisition timeout before invoking long lock functionality.\n"};
// A count of attempts, unlike filesys.lockdelay and filesys.locktimeout, which are times.
const ErrorId MsgConfig::FilesysLocktry = {ErrorOf(ES_CONFIG, 59, E_INFO, 0, 0),
                                           "Number of attempts to create a .lck file.\n"};
// Limits how often a name is tried; filesys.maxtmp limits the number that goes into the name. With
// few possible numbers, further attempts soon meet names already tried.
const ErrorId MsgConfig::FilesysMaketmp = {
    ErrorOf(ES_CONFIG, 60, E_INFO, 0, 0),
    "Maximum number of attempts to create a unique temp file.\n"};
const ErrorId MsgConfig::FilesysMaxmap = {
    ErrorOf(ES_CONFIG, 61, E_INFO, 0, 0),
    "Maximum size of file to read directly into memory via memory mapping.\n"};
const ErrorId MsgConfig::FilesysMaxsymlink = {ErrorOf(ES_CONFIG, 62, E_INFO, 0, 0),
                                              "Maximum length of a symlink target.\n"};
const ErrorId MsgConfig::FilesysMaxtmp = {
    ErrorOf(ES_CONFIG, 63, E_INFO, 0, 0),
    "Maximum number to append to a temporary file's filename.\n"};
// The UTF8 BOM is the three bytes EF BB BF at the start of the file. With 2 the same revision is
// therefore three bytes longer on Windows than elsewhere.
const ErrorId MsgConfig::FilesysUtf8bom = {
    ErrorOf(ES_CONFIG, 64, E_INFO, 0, 0),
    "Controls whether '%'utf8'%' type files should be sync'ed with a BOM:\n\t0: No BOM\n\t1: "
    "Always write the BOM\n\t2: Only write the BOM on Windows\n"};
// A limit on growth, relative to the inputs: with a value of 50, maps of 100 and 200 lines may
// join into at most 350 lines.
const ErrorId MsgConfig::MapJoinmax1 = {
    ErrorOf(ES_CONFIG, 65, E_INFO, 0, 0),
    "The maximum number of lines by which a joined map may exceed the sum of its\ninput maps. "
    "Increasing this threshold beyond its default may result in server\ninstability.\n"};
// A fixed ceiling beside the relative one of map.joinmax1: if the inputs would allow 350 lines and
// this is 300, then 300 holds.
const ErrorId MsgConfig::MapJoinmax2 = {
    ErrorOf(ES_CONFIG, 66, E_INFO, 0, 0),
    "The absolute maximum number of lines in a joined map. Increasing this threshold\nbeyond its "
    "default may result in server instability.\n"};
// Counted for one mapping expression, not for the whole map, so a map of many lines can hold far
// more wildcards in total.
const ErrorId MsgConfig::MapMaxwild = {
    ErrorOf(ES_CONFIG, 67, E_INFO, 0, 0),
    "The maximum number of wildcards within a single mapping expression. Increasing\nthis "
    "threshold beyond its default may result in server instability.\n"};
// Takes precedence over net.tcpsize: while this is on, that value is not applied. NetTcpsize
// states the same rule from the other side.
const ErrorId MsgConfig::NetAutotune = {
    ErrorOf(ES_CONFIG, 68, E_INFO, 0, 0),
    "Let operating system determine optimal socket buffer sizes rather than\nsetting them "
    "explicitly with value of '%'net.tcpsize'%'.\n"};
const ErrorId MsgConfig::NetBufsize = {ErrorOf(ES_CONFIG, 69, E_INFO, 0, 0),
                                       "Network buffer size for sends.\n"};
// For a file of 1000 bytes, a value of 60 allows a delta of up to 600 bytes before the whole file
// is streamed. Zero on either server turns the feature off, but when both are non-zero the
// upstream value alone sets the limit.
const ErrorId MsgConfig::NetDeltaRplThreshold = {
    ErrorOf(ES_CONFIG, 70, E_INFO, 0, 0),
    "Maximum percentage of file size to perform replica delta transfer before\nreverting to "
    "streaming the complete file. Must be non-zero on both upstream\nand downstream servers to "
    "activate delta transfer. Upstream server values are\nused for replica delta transfer.\n"};
// The sense is inverted, as the name says: 0 leaves keepalives on and 1 turns them off. The idle,
// interval and count settings below have no effect when it is 1.
const ErrorId MsgConfig::NetKeepaliveDisable = {
    ErrorOf(ES_CONFIG, 71, E_INFO, 0, 0),
    "If 0 and keepalive functionality is supported by the OS, keepalives are enabled\non the "
    "socket. If 1, keepalives are disabled on the socket.\n"};
// First of three values that together set how soon a silent peer is noticed: roughly idle plus
// interval times count. With 60, 10 and 5 that is 60 + 10 * 5 = 110 seconds.
const ErrorId MsgConfig::NetKeepaliveIdle = {
    ErrorOf(ES_CONFIG, 72, E_INFO, 0, 0),
    "Idle time (in seconds) before starting to send keepalives.\n"};
const ErrorId MsgConfig::NetKeepaliveInterval = {
    ErrorOf(ES_CONFIG, 73, E_INFO, 0, 0),
    "Interval (in seconds) between sending keepalive packets.\n"};
// A plain number of probes, where the two settings before it are in seconds. An answer from the
// peer starts the count afresh.
const ErrorId MsgConfig::NetKeepaliveCount = {
    ErrorOf(ES_CONFIG, 74, E_INFO, 0, 0), "Number of unacknowledged keepalives before failure.\n"};
// In milliseconds, whereas net.maxwait is in seconds: a wait of 30 seconds is 30000 here and 30
// there.
const ErrorId MsgConfig::NetMaxclosewait = {ErrorOf(ES_CONFIG, 75, E_INFO, 0, 0),
                                            "Milliseconds to wait for a network close.\n"};
const ErrorId MsgConfig::NetMaxwait = {
    ErrorOf(ES_CONFIG, 76, E_INFO, 0, 0),
    "Time, in seconds, before a network connection times out and is closed.\n"};
// The setting and the socket option are opposites: net.nagle=1 means TCP_NODELAY is cleared, so
// small writes may be held back and merged into fewer packets.
const ErrorId MsgConfig::NetNagle = {ErrorOf(ES_CONFIG, 77, E_INFO, 0, 0),
                                     "Enable the Nagle algorithm (ie, clear %'TCP_NODELAY'% socket "
                                     "option) if\n'%'net.nagle=1'%'.\n"};
// Works in the same sense as its option, unlike net.nagle: 1 sets TCP_QUICKACK. The option exists
// on Linux and not on every platform.
const ErrorId MsgConfig::NetQuickack = {
    ErrorOf(ES_CONFIG, 78, E_INFO, 0, 0),
    "Don't delay ACKs (ie, set %'TCP_QUICKACK'% socket option) if\n'%'net.quickack=1'%'.\n"};
// Concerns growth of the receive buffer while autotuning; net.rcvbufsize is the size that grows
// and net.rcvbufmaxsize its upper bound.
const ErrorId MsgConfig::NetRcvbuflowmark = {
    ErrorOf(ES_CONFIG, 79, E_INFO, 0, 0),
    "Used to manage dynamic '%'net.rcvbufsize'%' growth when autotuning.\n"};
const ErrorId MsgConfig::NetRcvbufmaxsize = {ErrorOf(ES_CONFIG, 80, E_INFO, 0, 0),
                                             "Maximum buffer size for receives.\n"};
const ErrorId MsgConfig::NetRcvbufsize = {ErrorOf(ES_CONFIG, 81, E_INFO, 0, 0),
                                          "Network buffer size for receives.\n"};
// The option lets several sockets listen on one port, provided that each of them sets it before
// binding.
const ErrorId MsgConfig::NetReuseport = {ErrorOf(ES_CONFIG, 82, E_INFO, 0, 0),
                                         "Set %'SO_REUSEPORT'% for listening socket.\n"};
// RFC 3484 gives rules for choosing among the addresses of a host. An address family named
// explicitly settles that choice, so the setting matters only when none is given.
const ErrorId MsgConfig::NetRfc3484 = {
    ErrorOf(ES_CONFIG, 83, E_INFO, 0, 0),
    "Abide by RFC 3484 when neither IPv4 nor IPv6 explicitly specified.\n"};
const ErrorId MsgConfig::NetSendlimit = {ErrorOf(ES_CONFIG, 84, E_INFO, 0, 0),
                                         "Data size limit used to help determine when to send.\n"};
// One value serves both directions, SO_SNDBUF and SO_RCVBUF, and it counts only with
// net.autotune=0.
const ErrorId MsgConfig::NetTcpsize = {
    ErrorOf(ES_CONFIG, 85, E_INFO, 0, 0),
    "Set %'SO_SNDBUF'% and %'SO_RCVBUF'% socket options explicitly if '%'net.autotune=0'%'.\n"};
// The system may cap the value: Linux, for one, silently cuts a larger backlog down to its own
// maximum.
const ErrorId MsgConfig::NetBacklog = {
    ErrorOf(ES_CONFIG, 86, E_INFO, 0, 0),
    "Maximum length of queue for pending connections. Sets '%'backlog'%' parameter\nto the "
    "'%'listen()'%' system call.\n"};
// Charged on sends and receives alike, so with 10 one send followed by one receive takes 20
// milliseconds longer.
const ErrorId MsgConfig::RpcDelay = {
    ErrorOf(ES_CONFIG, 87, E_INFO, 0, 0),
    "Artificial delay to add to each RPC send and receive in milliseconds.\n"};
// Setting it replaces detection: the size is then fixed by hand and the receive buffer reported by
// the system is no longer consulted.
const ErrorId MsgConfig::RpcHimark = {
    ErrorOf(ES_CONFIG, 88, E_INFO, 0, 0),
    "Initial RPC himark value - the size of the server's send and receive buffers\nfor this "
    "connection. If set, prevents automatic himark setting based on the\nOS's reporting of the TCP "
    "stack's receive buffer.\n"};
// A low value flushes often in small pieces; a high one gathers more bytes before each flush.
const ErrorId MsgConfig::RpcLowmark = {
    ErrorOf(ES_CONFIG, 89, E_INFO, 0, 0),
    "Initial RPC lomark value - the number of bytes sent before an RPC flush.\n"};
// The first pair of quotes and marks encloses one dot, a literal character of the text. Since it
// names no argument, the count is 0.
const ErrorId MsgConfig::StreamviewDotsLow = {ErrorOf(ES_CONFIG, 90, E_INFO, 0, 0),
                                              "When set to 1, single '%'.'%' characters in stream "
                                              "views are treated as special\nduring sorts.\n"};
// OpenSSL configures TLS 1.3 suites separately from the cipher list of older versions, which is
// why this switch stops at 1.2 and the text names two overriding settings. Once ssl.cipher.list is
// set, the choice between 0 and 1 has no effect.
const ErrorId MsgConfig::SslSecondarySuite = {
    ErrorOf(ES_CONFIG, 91, E_INFO, 0, 0),
    "Enables the alternative server TLS 1.0-1.2 cipher list selection:\n\t0: AES256-SHA\n\t1: "
    "CAMELLIA256-SHA\n\nThis may be overridden by setting '%'ssl.cipher.list'%'.\nTLS 1.3 uses the "
    "OpenSSL defaults unless overridden by '%'ssl.cipher.suites'%'.\n"};
// The longer of the two times applies: 30 here with net.maxwait at 60 gives 60 seconds, and with
// net.maxwait at 10 it stays 30.
const ErrorId MsgConfig::SslClientTimeout = {
    ErrorOf(ES_CONFIG, 92, E_INFO, 0, 0),
    "Timeout in seconds for SSL handshake negotiation on client connects.\nIf '%'net.maxwait'%' is "
    "longer, '%'net.maxwait'%' is used instead.\n"};
// The value is the version without its dot, so 12 means TLS 1.2. The client setting comes first,
// then ssl.tls.version.min, then the default: with only ssl.tls.version.min=12 set, client
// connections also start at TLS 1.2.
const ErrorId MsgConfig::SslClientTlsVersionMin = {
    ErrorOf(ES_CONFIG, 93, E_INFO, 0, 0),
    "Minimum TLS version to use for client connections, including those made by\nservers. Valid "
    "values are:\n\t10: TLS 1.0\n\t11: TLS 1.1\n\t12: TLS 1.2\n\t13: TLS 1.3\n\nIf "
    "'%'ssl.tls.version.min'%' is set and '%'ssl.client.tls.version.min'%' is not set,\nthe value "
    "of '%'ssl.tls.version.min'%' will be used rather than the default.\n"};
// Falls back in the same order as the minimum, but separately from it. A client minimum set alone
// can therefore meet a maximum taken from ssl.tls.version.max, and if the minimum is the higher
// one, no version is left to negotiate.
const ErrorId MsgConfig::SslClientTlsVersionMax = {
    ErrorOf(ES_CONFIG, 94, E_INFO, 0, 0),
    "Maximum TLS version to use for client connections, including those made by\nservers. Valid "
    "values are:\n\t10: TLS 1.0\n\t11: TLS 1.1\n\t12: TLS 1.2\n\t13: TLS 1.3\n\nIf "
    "'%'ssl.tls.version.max'%' is set and '%'ssl.client.tls.version.max'%' is not set,\nthe value "
    "of '%'ssl.tls.version.max'%' will be used rather than the default.\n"};
// The values select different checks and are not rising levels: 1 checks who issued the
// certificate, 2 only whom it names, and 0 relies on recorded fingerprints instead of the
// certificate's contents.
const ErrorId MsgConfig::SslClientCertValidate = {
    ErrorOf(ES_CONFIG, 95, E_INFO, 0, 0),
    "Controls how SSL client connections are validated:\n\t0: Use ZVTRUST without certificate "
    "validation\n\t1: Validate the certificate chain against a certificate authority (CA)\n\t2: "
    "Only validate that the certificate's subject matches the ZVPORT\n"};
const ErrorId MsgConfig::SslTlsVersionMin = {
    ErrorOf(ES_CONFIG, 96, E_INFO, 0, 0),
    "Minimum TLS version to use for server connections.\nValid values are:\n\t10: TLS 1.0\n\t11: "
    "TLS 1.1\n\t12: TLS 1.2\n\t13: TLS 1.3\n"};
// Both ends of the range are included: a minimum of 12 with a maximum of 13 allows TLS 1.2 and TLS
// 1.3.
const ErrorId MsgConfig::SslTlsVersionMax = {
    ErrorOf(ES_CONFIG, 97, E_INFO, 0, 0),
    "Maximum TLS version to use for server connections.\nValid values are:\n\t10: TLS 1.0\n\t11: "
    "TLS 1.1\n\t12: TLS 1.2\n\t13: TLS 1.3\n"};
// Encrypt-then-MAC applies to CBC cipher suites up to TLS 1.2. Suites with built-in
// authentication, among them all those of TLS 1.3, do not use it, so the setting makes no
// difference to them.
const ErrorId MsgConfig::SslEnableEtm = {ErrorOf(ES_CONFIG, 98, E_INFO, 0, 0),
                                         "When set to 0, disables Encrypt-then-MAC (EtM).\n"};
const ErrorId MsgConfig::SslHandshakeBlocking = {
    ErrorOf(ES_CONFIG, 99, E_INFO, 0, 0),
    "When set to 1, enables blocking SSL handshakes. This may be more reliable under\nheavy "
    "connection load, but at the cost of disabling DoS prevention.\n"};
// Zlib takes -1 as a request for its own default, a level between the extremes listed. Higher
// levels cost more CPU time and send fewer bytes, so a fast network favours a low value and a slow
// one a high value. The space before 0 and 9 lines the digits up with -1.
const ErrorId MsgConfig::ZlibCompressionLevel = {
    ErrorOf(ES_CONFIG, 100, E_INFO, 0, 0),
    "Adjusts the level of compression used by Zlib to optimize file sizes to\npotentially reduce "
    "CPU load at the expense of longer transfer times during\n'%'zv submit'%', '%'zv sync'%' and "
    "similar commands. In many cases the time\nto transfer plus compression time can be lower by "
    "adjusting this value from\nthe default value:\n\t-1: Use Zlib default setting\n\t 0: Lowest "
    "amount of compression (larger file size)\n\t 9: Highest amount of compression (smaller file "
    "size)\n"};
// Takes effect only together with ZVCLIENTROOT or DVCS; enabling it alone leaves symlinks
// unrestricted.
const ErrorId MsgConfig::FilesysRestrictsymlinks = {
    ErrorOf(ES_CONFIG, 101, E_INFO, 0, 0),
    "When enabled, and '%'ZVCLIENTROOT'%' or DVCS are in use, symlinks to locations\noutside the "
    "client root cannot be created by the client.\n"};
// With 0 the detected symlink type wins over any typemap entry that matches the path; with 1 the
// entry wins.
const ErrorId MsgConfig::FilesysSymlinkTypemap = {
    ErrorOf(ES_CONFIG, 102, E_INFO, 0, 0),
    "Controls whether typemap entries can override symlink file type detection\nduring 'zv "
    "add':\n\t0: Symlinks added as 'symlink' regardless of typemap (default)\n\t1: Typemap entries "
    "can override symlink type detection (legacy behavior)\n"};
// The content is still sent and received, and only then dropped, so a sync with this set exercises
// the server and the network without the cost of writing files.
const ErrorId MsgConfig::FilesysClientNullsync = {
    ErrorOf(ES_CONFIG, 103, E_INFO, 0, 0),
    "When set to 1, the client will discard file content sent from the server.\n"};
const ErrorId MsgConfig::LbrVerifyOut = {ErrorOf(ES_CONFIG, 104, E_INFO, 0, 0),
                                         "If set to 1, the digest of file content sent from the "
                                         "server to client is\nchecked on transfer.\n"};
// Either this or net.delta.transfer.threshold at 0 turns delta transfers off, so both must be
// non-zero for any to take place. Files smaller than this size are sent whole.
const ErrorId MsgConfig::NetDeltaTransferMinsize = {
    ErrorOf(ES_CONFIG, 105, E_INFO, 0, 0),
    "Minimum file size to perform a delta transfer between server and client.\nA value of 0 "
    "disables delta transfers.\n"};
// A share of the file's size, so the permitted delta grows with the file: 40 allows 400 bytes for
// a file of 1000 bytes and 4000 for one of 10000.
const ErrorId MsgConfig::NetDeltaTransferThreshold = {
    ErrorOf(ES_CONFIG, 106, E_INFO, 0, 0),
    "Maximum percentage of file size to perform a delta transfer between\nserver and client before "
    "reverting to streaming the complete file. A value\nof 0 disables delta transfers.\n"};
// Value 1 says "may" because the hostname depends on the certificate: for a self-signed one no
// hostname can be recorded, which leaves the IP address. Value 2 has no address to fall back on in
// that case.
const ErrorId MsgConfig::SslClientTrustName = {
    ErrorOf(ES_CONFIG, 107, E_INFO, 0, 0),
    "Controls how '%'zv trust'%' records the fingerprint of a server's certificate:\n\t0: Only the "
    "IP address is be recorded\n\t1: Both the hostname and IP address may be recorded\n\t2: Only "
    "the hostname is be recorded\n\nHostnames can only be recorded is the server's certificate is "
    "not self-signed.\n"};

// String tunables.
const ErrorId MsgConfig::LbrScanIgnorePattern = {
    ErrorOf(ES_CONFIG, 108, E_INFO, 0, 0),
    "A JSON format array of regular expressions. This list is examined during\na storage scan with "
    "the --nonlbr flag specified. Any filename that matcheds\nany one of the patterns in this list "
    "will not be removed or moved.\n"};
// A wrong name does not stop the check: the algorithm falls back to sha256 and the server log is
// where the mistake shows.
const ErrorId MsgConfig::SecurityDigest = {
    ErrorOf(ES_CONFIG, 109, E_INFO, 0, 0),
    "The digest algorithm used in the round trip tamper checking.\nIf unset or set to an unknown "
    "algorithm, the default sha256 algorithm will be\nused; in the case of invalid algorithms or "
    "algorithms now considered insecure,\nreports will be written to the server log.\n"};
// Matters where a certificate chain is checked, as with ssl.client.cert.validate=1. A server that
// connects to another server acts as the client there, so it reads this setting too.
const ErrorId MsgConfig::SslClientCaPath = {
    ErrorOf(ES_CONFIG, 110, E_INFO, 0, 0),
    "The path of a PEM-formatted Certificate Authority (CA) file to validate server\ncertificates, "
    "for use if the CA is not present in the system's CA store or if\nvalidation against a "
    "specific CA is required.\n\nThis configurable applies to any client connection, including "
    "when a server\nconnects to another server.\n"};
// For TLS 1.2 and below the client looks here first, then in ssl.cipher.list, then uses the
// default. TLS 1.3 connections ignore it and follow SslClientCipherSuites.
const ErrorId MsgConfig::SslClientCipherList = {
    ErrorOf(ES_CONFIG, 111, E_INFO, 0, 0),
    "The list of OpenSSL ciphers the client will allow when establishing a TLS 1.2\nor below "
    "connection, overriding the default, or 'ssl.cipher.list' if set.\n"};
// The TLS 1.3 counterpart of SslClientCipherList, with the same order of fallback through
// ssl.cipher.suites. A client that may negotiate either version needs both lists set to be fully
// restricted.
const ErrorId MsgConfig::SslClientCipherSuites = {
    ErrorOf(ES_CONFIG, 112, E_INFO, 0, 0),
    "The list of OpenSSL cipher suites the client will allow when establishing a\nTLS 1.3 "
    "connection, overriding the OpenSSL defaults, or 'ssl.cipher.suites'\nif set.\n"};
// Changing it also changes what clients offer, unless they have ssl.client.cipher.list; the two
// texts describe this one link from either end.
const ErrorId MsgConfig::SslCipherList = {
    ErrorOf(ES_CONFIG, 113, E_INFO, 0, 0),
    "The list of OpenSSL ciphers the server will allow when establishing a TLS 1.2\nor below "
    "connection, overriding the default.\nThis will be used by clients too unless "
    "'ssl.client.cipher.list' is also set.\n"};
// Covers TLS 1.3 only, so it does not limit a connection that settles on TLS 1.2, where
// SslCipherList applies.
const ErrorId MsgConfig::SslCipherSuites = {
    ErrorOf(ES_CONFIG, 114, E_INFO, 0, 0),
    "The list of OpenSSL cipher suites the server will allow when establishing a\nTLS 1.3 "
    "connection, overriding the OpenSSL defaults.\nThis will be used by clients too unless "
    "'ssl.client.cipher.suites' is also set.\n"};
// The log holds the session secrets of each connection, which is what allows the tools named to
// decrypt a captured exchange.
const ErrorId MsgConfig::SslKeylogFile = {
    ErrorOf(ES_CONFIG, 115, E_INFO, 0, 0),
    "The file to record the ssl key log to. This is useful for debugging SSL with\ntools like "
    "wireshark: search for SSLKEYLOGFILE for examples.\n"};
// The array is flat, and position does the grouping: an error string belongs to the nearest status
// code before it. Reordering or sorting the elements would therefore change which errors are
// retried.
const ErrorId MsgConfig::S3ErrorRetry = {
    ErrorOf(ES_CONFIG, 116, E_INFO, 0, 0),
    "A JSON format array of HTTP status codes and object storage error code\nstrings, each code "
    "followed by the error strings it applies to, selecting\nwhich object storage errors are "
    "retried.\n"};
// Uses the same flat layout as S3ErrorRetry, but the errors it selects lead to an extra step:
// credentials are fetched again before the retry. An error caused by expired credentials belongs
// here, because repeating the request with the old ones would fail again.
const ErrorId MsgConfig::S3CredentialerrorRetry = {
    ErrorOf(ES_CONFIG, 117, E_INFO, 0, 0),
    "A JSON format array of HTTP status codes and object storage error code\nstrings, each code "
    "followed by the error strings it applies to, selecting\nthe object storage errors after which "
    "credentials are fetched again before\nthe request is retried.\n"};
