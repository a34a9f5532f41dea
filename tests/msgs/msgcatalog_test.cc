// The message catalogs as a whole: argument counts against formats, code uniqueness and packing,
// and agreement of the generated msgcodes.json with the compiled entries (nlohmann-json reads it).
#include "msgs/msgclient.h"
#include "msgs/msgclientlocal.h"
#include "msgs/msgconfig.h"
#include "msgs/msgdb.h"
#include "msgs/msgdm.h"
#include "msgs/msgdm2.h"
#include "msgs/msgos.h"
#include "msgs/msgrpc.h"
#include "msgs/msgscript.h"
#include "msgs/msgserver.h"
#include "msgs/msgsubsystem.h"
#include "msgs/msgsupp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Ties an entry's qualified name, such as "MsgDm::IdWild", to the compiled entry itself; the name
// serves as exception key, as JSON key and as the source of the catalog prefix.
struct Row
{
    const char *name;
    const ErrorId *id;
};

const Row kRows[] = {
#include "msgtable.inc"
};

std::string CatalogOf(const std::string &name)
{
    // Without "::" find gives npos and the whole name comes back, which then fails the subsystem
    // lookup instead of passing unnoticed.
    return name.substr(0, name.find("::"));
}

// Placeholder names in the order an argument stream binds them: doubled percent signs, quoted
// literals %'...'% and a last lone percent sign (shown as it is) bind nothing.
std::vector<std::string> Placeholders(const char *fmt)
{
    std::vector<std::string> names;
    // Each turn starts on a percent sign and leaves p just past the mark it consumed, so a closing
    // sign is never taken for an opening one. "-%flag%%flag2%='%value%'" thus gives flag, flag2,
    // value: the two signs in the middle are a close and an open, not a doubled pair.
    for (const char *p = fmt; (p = std::strchr(p, '%'));) {
        // Reading p[1] is within the string even when the percent sign is its last character,
        // since it is then the terminating NUL.
        if (p[1] == '%') {
            p += 2;
        } else if (p[1] == '\'') {
            // The search starts after the opening quote. In "Only three %'...'% permitted in
            // '%arg%'." it stops at the sign after the second quote, and only arg is collected.
            const char *end = std::strchr(p + 2, '%');
            if (!end)
                break;
            p = end + 1;
        } else {
            const char *end = std::strchr(p + 1, '%');
            if (!end)
                break;
            names.emplace_back(p + 1, end);
            p = end + 1;
        }
    }
    return names;
}

TEST(MsgCatalog, ArgumentCountsMatchFormats)
{
    // The two entries whose count field disagrees with their format, as the catalogs carry them.
    const std::set<std::string> exceptions = {"MsgSupp::DigestAlgNotFound", "MsgOs::Net2"};
    for (const Row &row : kRows) {
        std::vector<std::string> names = Placeholders(row.id->fmt);
        // A name used twice in a format takes one argument, so distinct names are compared with
        // the count field, not occurrences.
        size_t distinct = std::set<std::string>(names.begin(), names.end()).size();
        // The exceptions are asserted to differ, not skipped: once such an entry's count agrees
        // with its format, this fails until its name is taken off the list.
        if (exceptions.count(row.name))
            EXPECT_NE(row.id->ArgCount(), static_cast<int>(distinct)) << row.name;
        else
            EXPECT_EQ(row.id->ArgCount(), static_cast<int>(distinct)) << row.name;
    }
}

TEST(MsgCatalog, EveryEntryCarriesItsCatalogsSubsystemAndAUniqueCode)
{
    const std::map<std::string, int> subsystem = {
        {"MsgOs", ES_OS},         {"MsgSupp", ES_SUPP},
        {"MsgRpc", ES_RPC},       {"MsgDb", ES_DB},
        {"MsgDm", ES_DM},         {"MsgServer", ES_SERVER},
        {"MsgClient", ES_CLIENT}, {"MsgClientLocal", ES_CLIENTLOCAL},
        {"MsgScript", ES_SCRIPT}, {"MsgDm2", ES_DM2},
        {"MsgConfig", ES_CONFIG}};
    // Entries that repeat another catalog's message under its code share that code with it; none
    // of the repeating entries is carried here, so every code is distinct.
    std::map<int, std::string> byCode;
    for (const Row &row : kRows) {
        auto cat = subsystem.find(CatalogOf(row.name));
        // An assertion, not an expectation, because the next line dereferences cat; a catalog
        // absent from the map ends the test here.
        ASSERT_NE(cat, subsystem.end()) << row.name;
        EXPECT_EQ(row.id->Subsystem(), cat->second) << row.name;
        EXPECT_GT(row.id->SubCode(), 0) << row.name;
        // The unique code holds subsystem and sub-code together, so equal sub-codes in two
        // catalogs do not clash. On a real clash emplace keeps the first entry, and the iterator
        // names it in the failure message.
        auto [it, fresh] = byCode.emplace(row.id->UniqueCode(), row.name);
        EXPECT_TRUE(fresh) << row.name << " shares code " << row.id->UniqueCode() << " with "
                           << it->second;
    }
}

TEST(MsgCatalog, SeveritiesAndGenericCodesAreOnesInUse)
{
    // An entry with a generic code outside this set fails, so a newly used code has to be added
    // here as well.
    const std::set<int> generics = {0, 1, 2, 3, 4, 5, 6, 17, 33, 34, 35, 36, 37, 38, 39};
    for (const Row &row : kRows) {
        EXPECT_GE(row.id->Severity(), E_INFO) << row.name;
        EXPECT_LE(row.id->Severity(), E_FATAL) << row.name;
        EXPECT_TRUE(generics.count(row.id->Generic())) << row.name;
        // Configuration entries are held to a tighter rule than the range above: informational
        // severity and no generic code.
        if (CatalogOf(row.name) == "MsgConfig") {
            EXPECT_EQ(row.id->Severity(), E_INFO) << row.name;
            EXPECT_EQ(row.id->Generic(), 0) << row.name;
        }
    }
}

TEST(MsgCatalog, CodesPackTheirFields)
{
    for (const Row &row : kRows) {
        const ErrorId &id = *row.id;
        // Splitting a code and packing it again must give the same number, which fails if a getter
        // and ErrorOf disagree about a field's place or width.
        EXPECT_EQ(ErrorOf(id.Subsystem(), id.SubCode(), id.Severity(), id.Generic(), id.ArgCount()),
                  id.code)
            << row.name;
        EXPECT_EQ(id.UniqueCode(), id.Subsystem() << 10 | id.SubCode()) << row.name;
    }
    // Codes packed by hand from the catalog entries as written down (severity, argument count,
    // generic code, subsystem); the sub-code, the catalog's own numbering, is masked off.
    const struct
    {
        const char *name;
        const ErrorId &id;
        unsigned code;
    } packed[] = {
        {"MsgOs::Sys", MsgOs::Sys, 0x33210000},
        {"MsgOs::ChmodBetrayal", MsgOs::ChmodBetrayal, 0x44210000},
        {"MsgSupp::TooMany", MsgSupp::TooMany, 0x40210400},
        {"MsgSupp::NeedsArg", MsgSupp::NeedsArg, 0x31010400},
        {"MsgSupp::NoTrans", MsgSupp::NoTrans, 0x22040400},
        {"MsgSupp::PartialChar", MsgSupp::PartialChar, 0x10040400},
        {"MsgRpc::Unconn", MsgRpc::Unconn, 0x40260c00},
        {"MsgDb::TooWild", MsgDb::TooWild, 0x30271000},
        {"MsgDm::IdWild", MsgDm::IdWild, 0x31011800},
        {"MsgServer::PortMissing", MsgServer::PortMissing, 0x31011c00},
        {"MsgDm2::SpecMissingBuiltin", MsgDm2::SpecMissingBuiltin, 0x31214c00},
    };
    // The mask clears the low ten bits, where the sub-code sits. What remains of 0x31010400 reads
    // from the top as severity 3, one argument, generic code 1 and subsystem 1 (0x400 >> 10).
    for (const auto &p : packed)
        EXPECT_EQ(static_cast<unsigned>(p.id.code) & ~0x3ffu, p.code) << p.name;
    // Here the sub-code is checked too: severity 3, one argument, generic 0x26 (38), then 0xc0c,
    // which is subsystem 3 << 10 plus sub-code 12. The unique code is those low 16 bits, 3 * 1024
    // + 12 = 3084.
    EXPECT_EQ(MsgRpc::TcpConnect.code, 0x31260c0c);
    EXPECT_EQ(MsgRpc::TcpConnect.UniqueCode(), 3084);
    EXPECT_EQ(MsgDm::DomainSave.Subsystem(), 6);
    EXPECT_EQ(MsgDm::DomainSave.SubCode(), 226);

    struct Case
    {
        int subsystem, sub, severity, generic, args;
    };
    // The second row fills each field to its limit and so sets all 32 bits; a getter that let a
    // neighbour or a sign bit through would not return 15 for the severity. The last row's 512 is
    // the top bit of the sub-code, lost if its mask were a bit too narrow.
    const Case cases[] = {{0, 0, 0, 0, 0},
                          {63, 1023, 15, 255, 15},
                          {20, 1, 1, 0, 0},
                          {3, 12, 3, 38, 1},
                          {1, 512, 4, 33, 7}};
    for (const Case &c : cases) {
        ErrorId id = {ErrorOf(c.subsystem, c.sub, c.severity, c.generic, c.args), "x"};
        EXPECT_EQ(id.Subsystem(), c.subsystem);
        EXPECT_EQ(id.SubCode(), c.sub);
        EXPECT_EQ(id.Severity(), c.severity);
        EXPECT_EQ(id.Generic(), c.generic);
        EXPECT_EQ(id.ArgCount(), c.args);
    }
}

TEST(MsgCatalog, TextsKeepTheirEscapesAndFormatMarks)
{
    // The stored format is compared, not formatted output, so all four percent signs must still be
    // there; collapsing them is the formatter's work.
    EXPECT_STREQ(MsgDm::IdWild.fmt, "Wildcards (*, %%%%x, ...) not allowed in '%id%'.");
    EXPECT_STREQ(MsgRpc::SslAccept.fmt, "SSL connection accept failed %error%.\n"
                                        "\tClient must add SSL protocol prefix to ZVPORT.");
    EXPECT_STREQ(MsgRpc::SslProtocolError.fmt,
                 "SSL protocol error (fix the TLS settings): %protocolHost%[\n\t    "
                 "{%protocolError%}].");
    EXPECT_STREQ(MsgDb::ExtraDots.fmt, "Only three %'...'% permitted in '%arg%'.");
    // Two placeholders stand side by side here, and the signs between them must not be merged as
    // if they were an escaped percent.
    EXPECT_STREQ(MsgSupp::OptionData.fmt, "-%flag%%flag2%='%value%'");
    EXPECT_STREQ(MsgRpc::SslCfgExpire.fmt, "Certificate config.txt: invalid EX value "
                                           "\"%exValue%\", must be number > 0 and <= 24855 days.");
}

TEST(MsgCatalog, GeneratedJsonAgreesWithTheCompiledEntries)
{
    std::ifstream in(ZV_BINARY_DIR "/generated/msgcodes.json");
    ASSERT_TRUE(in) << "msgcodes.json missing";
    nlohmann::json codes = nlohmann::json::parse(in);
    // With distinct row names, equal sizes plus the lookup of each row below also rule out JSON
    // entries that have no compiled counterpart.
    ASSERT_EQ(codes.size(), std::size(kRows));
    for (const Row &row : kRows) {
        // Checked before indexing, because operator[] on a non-const json object inserts a null
        // for a missing key, and the at() calls would then throw instead of naming the row.
        ASSERT_TRUE(codes.contains(row.name)) << row.name;
        const nlohmann::json &e = codes[row.name];
        EXPECT_EQ(e.at("code").get<int>(), row.id->code) << row.name;
        EXPECT_EQ(e.at("fmt").get<std::string>(), row.id->fmt) << row.name;
        EXPECT_EQ(e.at("severity").get<int>(), row.id->Severity()) << row.name;
        EXPECT_EQ(e.at("generic").get<int>(), row.id->Generic()) << row.name;
        EXPECT_EQ(e.at("args").get<int>(), row.id->ArgCount()) << row.name;
        EXPECT_EQ(e.at("subsystem").get<int>(), row.id->Subsystem()) << row.name;
        EXPECT_EQ(e.at("sub").get<int>(), row.id->SubCode()) << row.name;
    }
}

} // namespace
