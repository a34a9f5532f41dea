// Tests of the tunable tables and their setter: the rows at their indexes, list parsing with
// suffixes, bounds and rounding, thread overrides, and values too large for an int.
#include "support/zvtunable.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgs/msgconfig.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The tunables are one global table, so each test starts and ends with its rows unset. UnsetAll
// does not undo SetActive, so a test that calls it must put the value back itself.
class ZVTunableTest : public testing::Test
{
protected:
    void SetUp() override { zvtunable.UnsetAll(); }
    void TearDown() override { zvtunable.UnsetAll(); }

    // An unknown name has index -1 and a string tunable an index past the numeric rows. Value
    // answers 0 for both, so a 0 from here does not prove that the name exists.
    static int V(const char *name) { return zvtunable.Value(zvtunable.GetIndex(name)); }
};

// The expected content of one numeric row. A value is rounded up to a multiple of mod, and unit is
// the factor that a suffix applies, 1000 or 1024 in the rows that scale.
struct Row
{
    int index;
    const char *name;
    int def, min, max, mod, unit, sensitive;
};

// The numeric rows read by this library, at their fixed indexes.
const Row fixedRows[] = {
    {85, "diff.slimit1", 10000000, 10000, 2147483647, 1, 1000, 0},
    {86, "diff.slimit2", 100000000, 10000, 2147483647, 1, 1000, 0},
    {87, "diff.sthresh", 50000, 1000, 2147483647, 1, 1000, 0},
    {133, "dm.maxkey", 1024, 64, 4096, 1, 1024, 1},
    {189, "filesys.binaryscan", 65536, 0, 2147483647, 1, 1024, 0},
    {190, "filesys.bufsize", 65536, 4096, 10485760, 1, 1024, 0},
    {193, "filesys.compressedentropy", 750, 0, 800, 1, 1, 0},
    {194, "filesys.detectunicode", 1, 0, 1, 1, 1, 0},
    {195, "filesys.detectutf8", 2, 0, 2, 1, 1, 0},
    {196, "filesys.lockdelay", 90, 1, 2147483647, 1, 1, 0},
    {197, "filesys.locktimeout", 1000, 0, 2147483647, 1, 1, 0},
    {198, "filesys.locktry", 100, 1, 2147483647, 1, 1, 0},
    {199, "filesys.maketmp", 10, 1, 2147483647, 1, 1000, 0},
    {200, "filesys.maxmap", 1073741824, 0, 2147483647, 1, 1024, 0},
    {201, "filesys.maxsymlink", 1024, 1, 2147483647, 1, 1024, 0},
    {202, "filesys.maxtmp", 1000000, 1, 2147483647, 1, 1000, 0},
    {203, "filesys.restrictsymlinks", 1, 0, 1, 1, 1, 0},
    {204, "filesys.symlink.typemap", 0, 0, 1, 1, 1, 0},
    {205, "filesys.utf8bom", 1, 0, 2, 1, 1, 0},
    {208, "filesys.client.nullsync", 0, 0, 1, 1, 1, 0},
    {224, "lbr.verify.out", 1, 0, 1, 1, 1, 0},
    {234, "map.joinmax1", 10000, 1, 200000, 1, 1000, 0},
    {235, "map.joinmax2", 1000000, 1, 2147483647, 1, 1000, 0},
    {237, "map.maxwild", 10, 1, 10, 1, 1, 0},
    {240, "net.autotune", 1, 0, 2, 1, 1, 0},
    {241, "net.bufsize", 65536, 1, 2147483647, 1, 1024, 0},
    {243, "net.delta.rpl.threshold", 90, 0, 100, 1, 1, 0},
    {244, "net.delta.transfer.minsize", 131072, 0, 2147483647, 1, 1024, 0},
    {245, "net.delta.transfer.threshold", 90, 0, 100, 1, 1, 0},
    {246, "net.keepalive.disable", 0, 0, 1, 1, 1000, 0},
    {247, "net.keepalive.idle", 180, 0, 2147483647, 1, 1000, 0},
    {248, "net.keepalive.interval", 20, 0, 2147483647, 1, 1000, 0},
    {249, "net.keepalive.count", 6, 0, 2147483647, 1, 1000, 0},
    {256, "net.maxclosewait", 1000, 0, 2147483647, 1, 1024, 0},
    {257, "net.maxwait", 0, 0, 2147483647, 1, 1024, 0},
    {258, "net.nagle", 2, 0, 2, 1, 1, 0},
    {273, "net.quickack", 0, 0, 1, 1, 1, 0},
    {274, "net.rcvbuflowmark", 0, 0, 32768, 1, 1024, 0},
    {275, "net.rcvbufmaxsize", 104857600, 1, 1073741824, 1, 1024, 0},
    {276, "net.rcvbufsize", 1048576, 1, 2147483647, 1, 1024, 0},
    {277, "net.reuseport", 0, 0, 1, 1, 1, 0},
    {278, "net.rfc3484", 0, 0, 1, 1, 1, 0},
    {279, "net.sendlimit", 4096, 1, 2147483647, 1, 1024, 0},
    {280, "net.tcpsize", 524288, 1024, 268435456, 1024, 1024, 0},
    {281, "net.backlog", 128, 1, 65536, 1, 1024, 0},
    {292, "rpc.delay", 0, 0, 2147483647, 1, 1, 0},
    {294, "rpc.himark", 2000, 2000, 2147483647, 1, 1024, 0},
    {295, "rpc.lowmark", 700, 700, 2147483647, 1, 1024, 0},
    {355, "streamview.dots.low", 0, 0, 1, 1, 1, 0},
    {428, "ssl.secondary.suite", 0, 0, 1, 1, 1, 0},
    {429, "ssl.client.timeout", 30, 1, 2147483647, 1, 1, 0},
    {430, "ssl.client.tls.version.min", 12, 10, 13, 1, 1, 1},
    {431, "ssl.client.tls.version.max", 13, 10, 13, 1, 1, 0},
    {432, "ssl.client.trust.name", 1, 0, 2, 1, 1, 0},
    {433, "ssl.client.cert.validate", 1, 0, 2, 1, 1, 0},
    {434, "ssl.tls.version.min", 12, 10, 13, 1, 1, 1},
    {435, "ssl.tls.version.max", 12, 10, 13, 1, 1, 0},
    {436, "ssl.enable.etm", 1, 0, 1, 1, 1, 0},
    {437, "ssl.handshake.blocking", 0, 0, 1, 1, 1, 0},
    {447, "zlib.compression.level", -1, -1, 9, 1, 1, 0},
};

// The position in this array is the expected index, so the order matters: "db" is 0, "rpc" 13 and
// "webserver" 46.
const char *const debugNames[] = {
    "db",       "diff",    "dm",        "dmc",    "ftp",     "handle", "lbr",       "map",
    "net",      "options", "peek",      "rcs",    "records", "rpc",    "server",    "spec",
    "track",    "ob",      "viewgen",   "rpl",    "ssl",     "time",   "cluster",   "zk",
    "ldap",     "dvcs",    "graph",     "tavik",  "fovr",    "script", "stg",       "thread",
    "exts",     "protect", "heartbeat", "shelve", "sqw",     "stm",    "pcheck",    "topology",
    "resource", "s3",      "suptool",   "elog",   "dltxfer", "perf",   "webserver",
};

// Checks a row by index and then finds it again by name. It expects the default value and no set
// mark, so it has to run before the test sets that row.
void ExpectRow(const Row &r)
{
    SCOPED_TRACE(r.name);
    const ZVTunable::NumericRow *row = zvtunable.GetTunable(r.index);
    // On a null row this leaves only the helper, before the pointer is used. The caller's loop
    // goes on with the next row.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, r.name);
    EXPECT_EQ(row->value, r.def);
    EXPECT_EQ(row->minVal, r.min);
    EXPECT_EQ(row->maxVal, r.max);
    EXPECT_EQ(row->modVal, r.mod);
    EXPECT_EQ(row->k, r.unit);
    EXPECT_EQ(row->sensitive, r.sensitive);
    EXPECT_EQ(row->isSet, 0);
    EXPECT_EQ(zvtunable.GetIndex(r.name), r.index);
    // IsKnown tells the tables apart: 1 for a numeric row, 2 for a string row and 0 for an unknown
    // name.
    EXPECT_EQ(zvtunable.IsKnown(r.name), 1);
}

TEST_F(ZVTunableTest, DebugAreasAreTheFirstRows)
{
    // Stops the test on a mismatch, because the loop below runs to DebugCount and would otherwise
    // read past the end of the names.
    ASSERT_EQ(std::size(debugNames), size_t(ZVTunable::DebugCount));
    for (int i = 0; i < ZVTunable::DebugCount; ++i) {
        const char *n = debugNames[i];
        bool track = !std::strcmp(n, "track");
        // Most areas run from 0 to 10 and start at 0. The exceptions are track, which starts at
        // its minimum of -1, protect and elog, which start at 1, and the maximums of stg (30) and
        // elog (5). For elog at 43 this gives default 1, minimum 0, maximum 5.
        int def = track ? -1 : !std::strcmp(n, "protect") || !std::strcmp(n, "elog") ? 1 : 0;
        int max = !std::strcmp(n, "stg") ? 30 : !std::strcmp(n, "elog") ? 5 : 10;
        ExpectRow({i, n, def, track ? -1 : 0, max, 1, 1, 1});
    }
    EXPECT_EQ(DT_RPC, 13);
    EXPECT_EQ(DT_TIME, 21);
    EXPECT_EQ(DT_WEBSERVER, 46);
}

TEST_F(ZVTunableTest, FixedRowsHoldTheirIndexDefaultsAndBounds)
{
    for (const Row &r : fixedRows)
        ExpectRow(r);
    // The constants must agree with the positions in the table. If a row moved without its
    // constant, code using the constant would read another tunable.
    EXPECT_EQ(ZVT_NET_MAXWAIT, 257);
    EXPECT_EQ(ZVT_FILESYS_BUFSIZE, 190);
    EXPECT_EQ(ZVT_ZLIB_COMPRESSION_LEVEL, 447);
}

TEST_F(ZVTunableTest, CarriedNamesFillTheFreeRowsInOrder)
{
    // These rows share one shape: default 0, no upper bound but the largest int, no rounding and
    // unit 1. Each one borders a debug area or a fixed row, as 84 does with diff.slimit1 at 85, so
    // a shift by one row shows up here.
    const Row carried[] = {
        {47, "cluster.journal.shared", 0, 0, 2147483647, 1, 1, 0},
        {84, "diff.binary.rcs", 0, 0, 2147483647, 1, 1, 0},
        {88, "dm.altsync.enforce", 0, 0, 2147483647, 1, 1, 0},
        {206, "filesys.extendlowmark", 0, 0, 2147483647, 1, 1, 0},
        {242, "net.delta.rpl.minsize", 0, 0, 2147483647, 1, 1, 0},
        {293, "rpc.durablewait", 0, 0, 2147483647, 1, 1, 0},
        {427, "rpl.pull.reload", 0, 0, 2147483647, 1, 1, 0},
        {438, "triggers.io", 0, 0, 2147483647, 1, 1, 0},
        {448, "zlib.disable.optim", 0, 0, 2147483647, 1, 1, 0},
    };
    for (const Row &r : carried)
        ExpectRow(r);

    // Every row: a unique lower-case dotted name, a power-of-two modulus, a known unit, a
    // default within bounds, and the name finds the row again.
    std::set<std::string> names;
    for (int i = 0; i < ZVTunable::NumericCount; ++i) {
        const ZVTunable::NumericRow &row = ZVTunable::list[i];
        ASSERT_NE(row.name, nullptr) << i;
        // The insertion reports false for a name already seen. With two rows of the same name, a
        // lookup could return only one of them.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // The span of allowed characters equals the whole length only if no other character
        // occurs. Lookups are case-sensitive, so an upper-case letter in the table would hide the
        // row from the usual spelling.
        EXPECT_EQ(std::strspn(row.name, "abcdefghijklmnopqrstuvwxyz0123456789._"),
                  std::strlen(row.name))
            << row.name;
        // A power of two has a single bit, which subtracting 1 clears: 1024 & 1023 is 0, while
        // 1000 & 999 is 992.
        EXPECT_EQ(row.modVal & (row.modVal - 1), 0) << row.name;
        EXPECT_TRUE(row.k == 1 || row.k == 1000 || row.k == 1024) << row.name;
        EXPECT_TRUE(row.minVal <= row.value && row.value <= row.maxVal) << row.name;
        EXPECT_EQ(zvtunable.GetIndex(row.name), i);
    }
    // Both tables end in a row with a null name, which is not included in the counts.
    EXPECT_EQ(ZVTunable::list[ZVTunable::NumericCount].name, nullptr);
    EXPECT_EQ(ZVTunable::slist[ZVTunable::StringCount].name, nullptr);
}

TEST_F(ZVTunableTest, StringRowsFollowTheNumericTable)
{
    const char *const strings[] = {
        "lbr.scan.ignore_pattern",  "security.digest",          "ssl.client.ca.path",
        "ssl.client.cipher.list",   "ssl.client.cipher.suites", "ssl.cipher.list",
        "ssl.cipher.suites",        "ssl.keylog.file",          "s3.error.retry",
        "s3.credentialerror.retry",
    };
    ASSERT_EQ(std::size(strings), size_t(ZVTunable::StringCount));
    for (int i = 0; i < ZVTunable::StringCount; ++i) {
        SCOPED_TRACE(strings[i]);
        const ZVTunable::StringRow *row = zvtunable.GetStringTunable(i);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, strings[i]);
        // GetStringTunable takes a position from 0, while names and general lookups use indexes
        // from 450. For example, ssl.keylog.file has position 7 and index 457.
        EXPECT_EQ(zvtunable.GetIndex(strings[i]), 450 + i);
        EXPECT_STREQ(zvtunable.GetName(450 + i), strings[i]);
        EXPECT_EQ(zvtunable.IsKnown(strings[i]), 2);
        EXPECT_TRUE(zvtunable.IsStringTunable(strings[i]));
        EXPECT_TRUE(zvtunable.IsStringTunable(450 + i));
        EXPECT_EQ(row->sensitive, 1);
        // Compares two truth values, so it checks both ways: security.digest at position 1 must
        // have a default and a list of allowed values, and the other rows must have neither.
        EXPECT_EQ(row->def == nullptr, i != 1);
        EXPECT_EQ(row->allowed == nullptr, i != 1);
    }
    EXPECT_STREQ(ZVTunable::slist[1].def, "sha256");
    EXPECT_STREQ(ZVTunable::slist[1].allowed,
                 "sha256,sha224,sha384,sha512,sha512_224,sha512_256,sha3_224,sha3_256,sha3_384,"
                 "sha3_512,blake3,md5,sha1");
}

// Indexes outside the numeric table never reach into it: string indexes, the terminating row
// and anything past the ends.
TEST_F(ZVTunableTest, OutOfTableIndexesAreRefused)
{
    // 449 is the terminating row, 450 to 459 are the string rows and 460 is the first index past
    // them.
    for (int index : {-1, 449, 450, 455, 459, 460, 100000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(zvtunable.GetTunable(index), nullptr);
        EXPECT_EQ(zvtunable.Value(index), 0);
        zvtunable.SetActive(index, 5); // must not write anywhere
    }
    for (int index : {-1, 449, 460})
        EXPECT_EQ(zvtunable.GetName(index), nullptr);
    // An index without a row counts as sensitive, so a caller that asks about a bad index gets the
    // cautious answer.
    EXPECT_EQ(zvtunable.IsSensitive(449), 1);
    EXPECT_EQ(zvtunable.IsSensitive(ZVT_NET_MAXWAIT), 0);
    EXPECT_EQ(zvtunable.GetStringTunable(10), nullptr);
    EXPECT_EQ(zvtunable.GetStringTunable(-1), nullptr);
    // A lookup needs the exact name: a shortened name, other letter case and an extra character
    // all miss.
    EXPECT_EQ(zvtunable.GetIndex("net.maxwai"), -1);
    EXPECT_EQ(zvtunable.GetIndex("NET.MAXWAIT"), -1);
    EXPECT_EQ(zvtunable.IsKnown("net.maxwaitx"), 0);
    EXPECT_FALSE(zvtunable.IsStringTunable(ZVT_NET_MAXWAIT));
}

struct SetCase
{
    const char *list;
    const char *name;
    int expected;
};

TEST_F(ZVTunableTest, SetParsesSuffixesBoundsAndRounding)
{
    // The row's unit decides what a suffix means. k multiplies by it once and m twice, so 2k is
    // 2000 for map.joinmax2 but 4k is 4096 for rpc.himark. Suffixes may be joined: 4km is 4 * 1024
    // * 1024 * 1024 = 4294967296, which would wrap to 0 in 32 bits and is clamped to 2147483647
    // instead. 2048m is 2147483648, just one above that maximum. Rounding goes up: 600000 lies
    // between 585 and 586 times 1024, and 586 * 1024 is 600064.
    const SetCase cases[] = {
        {"net.maxwait=60", "net.maxwait", 60},
        {"rpc.himark=4k", "rpc.himark", 4096},
        {"rpc.himark=4K", "rpc.himark", 4096},
        {"filesys.bufsize=1", "filesys.bufsize", 4096}, // the minimum
        {"net.tcpsize=600000", "net.tcpsize", 600064},  // up to a multiple of 1024
        {"net.tcpsize=1025", "net.tcpsize", 2048},
        {"net.maxwait=-1", "net.maxwait", 0},
        {"net.nagle=7", "net.nagle", 2},
        {"filesys.maxmap=1m", "filesys.maxmap", 1048576}, // unit 1024, squared
        {"map.joinmax2=2k", "map.joinmax2", 2000},        // unit 1000
        {"map.joinmax2=3M", "map.joinmax2", 3000000},
        {"zlib.compression.level=-1", "zlib.compression.level", -1},
        {"zlib.compression.level=-5", "zlib.compression.level", -1},
        {"net.maxwait=12abc", "net.maxwait", 12}, // trailing text ignored
        {"net.maxwait=", "net.maxwait", 0},
        {"net.maxwait", "net.maxwait", 0}, // no '=' sets 0
        {"net.maxwait=abc", "net.maxwait", 0},
        {"rpc.himark=1", "rpc.himark", 2000},
        {"rpc=5", "rpc", 5},
        {"rpc=11", "rpc", 10},
        {"track=-3", "track", -1},
        // Values past 32 bits are worked in 64 bits and clamped, never wrapped.
        {"net.maxwait=4km", "net.maxwait", 2147483647}, // 4 * 1024^3
        {"net.maxwait=2m", "net.maxwait", 2097152},
        {"net.maxwait=2048m", "net.maxwait", 2147483647},
        {"net.maxwait=4294967296", "net.maxwait", 2147483647},
        {"net.maxwait=99999999999999999999999999999", "net.maxwait", 2147483647},
        {"net.maxwait=-99999999999999999999999999999k", "net.maxwait", 0},
        {"zlib.compression.level=-4294967296", "zlib.compression.level", -1},
        {"net.tcpsize=99999999999m", "net.tcpsize", 268435456},
        {"filesys.bufsize=99999999999999999999999km", "filesys.bufsize", 10485760},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.list);
        // Clears the mark left by the case before, so that the check below sees this Set alone.
        // Values that were clamped, empty or not numbers at all still count as set.
        zvtunable.UnsetAll();
        zvtunable.Set(c.list);
        EXPECT_EQ(V(c.name), c.expected);
        EXPECT_EQ(zvtunable.IsSet(c.name), 1);
    }
}

TEST_F(ZVTunableTest, SetAppliesEveryKnownItemOfAList)
{
    // Unknown names, the empty item and the item without a name are skipped, and the items after
    // them still apply. One misspelt name therefore does not discard the rest of the list.
    zvtunable.Set("a=1,net.maxwait=60,b=4k,rpc.himark=4k,,=3,c=2m,net.nagle=1,"
                  "ssl.keylog.file=/tmp/k.log,NET.BUFSIZE=1");
    EXPECT_EQ(V("net.maxwait"), 60);
    EXPECT_EQ(V("rpc.himark"), 4096);
    EXPECT_EQ(V("net.nagle"), 1);
    EXPECT_EQ(zvtunable.IsSet(ZVT_SSL_KEYLOG_FILE), 1);
    EXPECT_EQ(V("net.bufsize"), 65536); // names are case-sensitive
    EXPECT_EQ(zvtunable.IsSet(ZVT_NET_BUFSIZE), 0);
    // A name is only the text before '=' within its item.
    zvtunable.Set("net.maxwait,net.nagle=0");
    // The first item has no '=' of its own. Reading on to the next '=' would give the name
    // "net.maxwait,net.nagle", match nothing and leave the values at 60 and 1.
    EXPECT_EQ(V("net.maxwait"), 0);
    EXPECT_EQ(V("net.nagle"), 0);
}

TEST_F(ZVTunableTest, UnsetRestoresTheValueBeforeTheFirstSet)
{
    zvtunable.Set("net.maxwait=10");
    // The second Set must not save 10 as the value to return to, or Unset would give 10 rather
    // than 0.
    zvtunable.Set("net.maxwait=20");
    EXPECT_EQ(V("net.maxwait"), 20);
    zvtunable.Unset("net.maxwait");
    EXPECT_EQ(V("net.maxwait"), 0);
    EXPECT_EQ(zvtunable.IsSet(ZVT_NET_MAXWAIT), 0);

    // SetActive changes the value alone; a later Set saves it, Unset brings it back.
    zvtunable.SetActive(ZVT_NET_NAGLE, 1);
    EXPECT_EQ(zvtunable.IsSet(ZVT_NET_NAGLE), 0);
    zvtunable.Set("net.nagle=0");
    zvtunable.Unset("net.nagle");
    // The result is 1, the value that SetActive had put there, and not the default of 2. Unset
    // returns to what the first Set replaced.
    EXPECT_EQ(V("net.nagle"), 1);
    // Puts the default back by hand, because the UnsetAll in TearDown would leave a 1 in place for
    // later tests.
    zvtunable.SetActive(ZVT_NET_NAGLE, 2);

    zvtunable.Set("rpc=3,filesys.bufsize=8k");
    zvtunable.UnsetAll();
    EXPECT_EQ(V("rpc"), 0);
    EXPECT_EQ(V("filesys.bufsize"), 65536);
}

TEST_F(ZVTunableTest, IsNumericAcceptsSuffixedDecimalsWithinRange)
{
    // This check is stricter than Set: it takes at most one suffix and no trailing text, so 4km
    // and 12x fail here although Set accepts both. No row is involved, and k is 1024. The accepted
    // range ends slightly inside that of an int: 2097151k is 2147482624 and is refused, as is
    // -2147483648.
    const std::pair<const char *, bool> cases[] = {
        {"0", true},          {"42", true},          {"-42", true},
        {"2147483647", true}, {"2147483648", false}, {"-2147483648", false},
        {"4k", true},         {"4K", true},          {"2m", true},
        {"2M", true},         {"2097150k", true},    {"2097151k", false},
        {"2047m", true},      {"2048m", false},      {"", false},
        {"-", true},          {"-k", true},          {"k", false},
        {"4kb", false},       {"4km", false},        {"12x", false},
        {" 1", false},        {"1 ", false},         {"99999999999999999999", false},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(ZVTunable::IsNumeric(text), expected) << text;
}

// Runs on threads of its own: overrides last as long as their thread and cannot be removed.
TEST_F(ZVTunableTest, ThreadOverridesRaiseDebugLevelsForOneThreadOnly)
{
    zvtunable.Set("net=5");
    std::thread t([] {
        // Only debug areas can be overridden. The other known name and the unknown one are passed
        // over, and ssl between them still takes effect.
        zvtunable.SetTLocal("net=3,net.maxwait=9,ssl=2,nosuch=1");
        EXPECT_EQ(zvtunable.GetLevel("net"), 3); // the override, even below the global value
        EXPECT_EQ(zvtunable.Override(DT_NET), 3);
        EXPECT_EQ(zvtunable.Value(DT_NET), 5);
        EXPECT_EQ(zvtunable.GetLevel("ssl"), 2);
        // Asking by name counts this thread's override, while asking by index looks only at the
        // global row. The two may therefore differ for the same area.
        EXPECT_EQ(zvtunable.IsSet("ssl"), 1); // by the override alone
        EXPECT_EQ(zvtunable.IsSet(DT_SSL), 0);
        EXPECT_EQ(V("net.maxwait"), 0); // not a debug area: skipped
        EXPECT_EQ(zvtunable.GetLevel("net.maxwait"), 0);
        EXPECT_EQ(zvtunable.GetLevel("ssl.keylog.file"), 0);
        EXPECT_EQ(zvtunable.GetLevel("nosuch"), 0);

        // Started while the overrides are in force, to show that a child thread does not inherit
        // them. It sees the global 5 for net, and -1 stands for no override.
        std::thread other([] {
            EXPECT_EQ(zvtunable.GetLevel("net"), 5);
            EXPECT_EQ(zvtunable.Override(DT_NET), -1);
            EXPECT_EQ(zvtunable.IsSet("ssl"), 0);
        });
        other.join();
        zvtunable.SetTLocal("net=-1,ssl=-1"); // -1 clamps to 0: still an override
        EXPECT_EQ(zvtunable.Override(DT_SSL), 0);
        // Because -1 also means that there is no override, an override of track to its own minimum
        // cannot be told from none.
        zvtunable.SetTLocal("track=-1"); // track's minimum is -1: no override
        EXPECT_EQ(zvtunable.Override(DT_TRACK), -1);
    });
    t.join();
    EXPECT_EQ(zvtunable.Override(DT_SSL), -1);
}

TEST_F(ZVTunableTest, StringTunablesHoldACopyOrFallBackToTheirDefault)
{
    auto text = [](const char *name) { return std::string(zvtunable.GetString(name)->Text()); };
    EXPECT_EQ(text("security.digest"), "sha256");
    EXPECT_EQ(text("ssl.keylog.file"), "");
    // A numeric or unknown name gives empty text rather than a null pointer, so the result can be
    // used without a check.
    EXPECT_EQ(text("net.maxwait"), "");
    EXPECT_EQ(text("nosuch"), "");
    EXPECT_EQ(zvtunable.GetString(ZVT_NET_MAXWAIT)->Length(), 0);

    zvtunable.Set("security.digest=md5,ssl.keylog.file=/tmp/a=b");
    EXPECT_EQ(text("security.digest"), "md5");
    EXPECT_EQ(text("ssl.keylog.file"), "/tmp/a=b"); // the name ends at the first '='
    EXPECT_EQ(zvtunable.IsSet("security.digest"), 1);

    std::string value = "/tmp/key,log";
    // The list form would cut this value at the comma and take "log" for another item. The form
    // with two arguments keeps the text whole.
    zvtunable.Set("ssl.keylog.file", value.c_str()); // a single value may hold commas
    // Changes the caller's string after the call. The tunable still shows the old text, so it
    // holds a copy of its own.
    value.assign("changed");
    EXPECT_EQ(std::string(zvtunable.GetString(ZVT_SSL_KEYLOG_FILE)->Text()), "/tmp/key,log");

    zvtunable.Set("security.digest="); // set with no text: the default shows again
    EXPECT_EQ(text("security.digest"), "sha256");
    // The row stays marked as set although its default shows, so the mark alone does not tell that
    // a text was given.
    EXPECT_EQ(zvtunable.IsSet(ZVT_SECURITY_DIGEST), 1);

    zvtunable.Set("net.maxwait", "5"); // numeric rows are not set this way
    EXPECT_EQ(V("net.maxwait"), 0);
    EXPECT_EQ(zvtunable.IsSet(ZVT_NET_MAXWAIT), 0);

    zvtunable.Unset("ssl.keylog.file");
    EXPECT_EQ(text("ssl.keylog.file"), "");
    EXPECT_EQ(zvtunable.IsSet(ZVT_SSL_KEYLOG_FILE), 0);
}

// Parallel transfer threads set and read tunables while others do the same: a reader must
// never see a freed or half-written value (the sanitizer build catches a use after free).
TEST_F(ZVTunableTest, ConcurrentSettersAndReadersSeeOnlyWholeValues)
{
    // The lengths differ widely, so that setters have to replace the storage and not just
    // overwrite it. The empty text is also what a reader sees while the row is unset.
    const std::vector<std::string> keylogs = {
        "/tmp/one", "/tmp/a-much-longer-key-log-path/that/grows/the/copy/well/past/short/strings",
        "", "/x"};
    // The readers count bad values here and the test checks the sum once after all threads have
    // joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // The list has four entries and the action repeats every four rounds, so each
                // writer keeps to one text per action. In case 0, i % 4 is 0 and writer w stores
                // entry w; in case 1 it stores the one after it. Between them the four writers
                // cover the whole list in both cases.
                const std::string &k = keylogs[(i + w) % keylogs.size()];
                switch (i % 4) {
                case 0:
                    zvtunable.Set(("ssl.keylog.file=" + k + ",net.maxwait=" +
                                   std::to_string(60 + w) + ",rpc=" + std::to_string(w))
                                      .c_str());
                    break;
                case 1:
                    zvtunable.Set("ssl.keylog.file", k.c_str());
                    break;
                case 2:
                    zvtunable.Unset("ssl.keylog.file");
                    zvtunable.Unset("net.maxwait");
                    break;
                default:
                    zvtunable.UnsetAll();
                }
            }
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < 4000; ++i) {
                // Copied once and then compared, so that the search works on a single reading
                // while the writers go on.
                std::string got = zvtunable.GetString(ZVT_SSL_KEYLOG_FILE)->Text();
                if (std::find(keylogs.begin(), keylogs.end(), got) == keylogs.end())
                    ++bad;
                int wait = zvtunable.Value(ZVT_NET_MAXWAIT);
                // Writers store 60 to 63 and an unset row shows 0. Anything else would be a value
                // that no thread had set.
                if (wait != 0 && (wait < 60 || wait > 63))
                    ++bad;
                int rpc = zvtunable.GetLevel("rpc");
                if (rpc < 0 || rpc > 3)
                    ++bad;
                StrBuf shown;
                shown << zvtunable.GetString("security.digest")->Text();
                // No thread sets this row, so its default "sha256" with 6 characters must show
                // throughout, even while other threads unset the whole table.
                if (shown.Length() != 6)
                    ++bad;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
    zvtunable.UnsetAll();
    // Also checks the saved values. If a race had made one thread save another's 62 as the value
    // to return to, it would appear here after the rows are unset.
    EXPECT_EQ(V("net.maxwait"), 0);
    EXPECT_EQ(V("rpc"), 0);
}

TEST_F(ZVTunableTest, IsValidChecksOneValueAgainstTheBounds)
{
    struct Case
    {
        const char *name, *value;
        const ErrorId *id;
        const char *text;
    };
    // A null id marks a value that is accepted and leaves no message. The large values would
    // mislead if they wrapped: 4km is 4294967296, which in 32 bits becomes 0 and would be reported
    // as too low instead of too high.
    const Case cases[] = {
        {"net.nagle", "1", nullptr, ""},
        {"net.nagle", "7", &MsgSupp::TunableValueTooHigh,
         "Configurable 'net.nagle' cannot be set to a value greater than '2'."},
        {"filesys.bufsize", "1k", &MsgSupp::TunableValueTooLow,
         "Configurable 'filesys.bufsize' cannot be set to a value less than '4096'."},
        {"filesys.bufsize", "4k", nullptr, ""},
        {"filesys.bufsize", "4km", &MsgSupp::TunableValueTooHigh, // 64-bit, not wrapped
         "Configurable 'filesys.bufsize' cannot be set to a value greater than '10485760'."},
        {"net.maxwait", "4294967296", &MsgSupp::TunableValueTooHigh,
         "Configurable 'net.maxwait' cannot be set to a value greater than '2147483647'."},
        {"zlib.compression.level", "-2", &MsgSupp::TunableValueTooLow,
         "Configurable 'zlib.compression.level' cannot be set to a value less than '-1'."},
        {"ssl.keylog.file", "anything", nullptr, ""},
        {"no.such", "1", &MsgSupp::UnknownTunable, "Unknown configurable: no.such"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // For the string tunable and the unknown name this is 0 before and after, so there the
        // comparison says nothing and the check of IsSet has to do the work.
        int before = V(c.name);
        Error e;
        EXPECT_EQ(zvtunable.IsValid(c.name, c.value, &e), c.id ? 0 : 1);
        // An accepted value has no id to look for, so UnknownTunable takes its place and must not
        // be found.
        EXPECT_EQ(e.CheckId(c.id ? *c.id : MsgSupp::UnknownTunable), c.id != nullptr);
        StrBuf text;
        e.Fmt(text);
        EXPECT_STREQ(text.Text(), c.text);
        EXPECT_EQ(V(c.name), before); // checked, not set
        EXPECT_EQ(zvtunable.IsSet(c.name), 0);
    }

    // An error that already reports a failure stops the check above the maximum.
    Error e;
    e.Set(MsgSupp::UnknownTunable) << "earlier";
    EXPECT_EQ(zvtunable.IsValid("net.nagle", "7", &e), 1);
    EXPECT_TRUE(e.CheckId(MsgSupp::UnknownTunable));
}

TEST_F(ZVTunableTest, RowsPointAtTheirDescriptions)
{
    const std::pair<int, const char *> texts[] = {
        {DT_RPC, "Enables debug logging from the RPC subsystem.\n"},
        {ZVT_NET_MAXWAIT,
         "Time, in seconds, before a network connection times out and is closed.\n"},
        {ZVT_FILESYS_BUFSIZE, "Default buffer size for file IO.\n"},
    };
    for (auto [index, text] : texts)
        EXPECT_STREQ(ZVTunable::list[index].help->fmt, text);
    // The string table is indexed from 0, so the base of 450 is taken off the general index: 457 -
    // 450 = 7.
    EXPECT_STREQ(ZVTunable::slist[ZVT_SSL_KEYLOG_FILE - ZVTunable::StringBase].help->fmt,
                 "The file to record the ssl key log to. This is useful for debugging SSL with\n"
                 "tools like wireshark: search for SSLKEYLOGFILE for examples.\n");
    // Compares addresses and not texts: the row refers to the message object itself.
    EXPECT_EQ(ZVTunable::list[ZVT_NET_NAGLE].help, &MsgConfig::NetNagle);

    int described = 0;
    for (int i = 0; i < ZVTunable::NumericCount; ++i)
        if (const ErrorId *help = ZVTunable::list[i].help) {
            ++described;
            EXPECT_EQ(help->Severity(), E_INFO) << i;
            EXPECT_EQ(help->Subsystem(), 20) << i;
        }
    // Only the debug areas and the rows in fixedRows have a description. Giving one to another
    // numeric row, or adding a described row, means extending fixedRows as well. String rows must
    // all have one.
    EXPECT_EQ(described, ZVTunable::DebugCount + int(std::size(fixedRows)));
    for (int i = 0; i < ZVTunable::StringCount; ++i)
        EXPECT_NE(ZVTunable::slist[i].help, nullptr);
}

} // namespace
