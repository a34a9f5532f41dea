// The shared services of the file handlers without a connection: files made for a path with
// their charset, the path checks, the chunk-map precondition and the size rule.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/clientsvc.h"
#include "client/workspace_helper.h"
#include "common/hermetic.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "support/error.h"
#include "sys/enviro.h"
#include "sys/filesys.h"

namespace {

// The value counts only as a number: 1 asks for the byte order mark, 0 and 2 for UTF-8 without it,
// and a word such as yes leaves the file's own choice alone.
TEST(ClientSvc, Utf8FilesTakeTheirMarkFromTheServer)
{
    Enviro env;
    Client client(&env);
    zvtest::Workspace ws;
    StrBuf path(ws.Path("f").c_str());
    // Without a number from the server the file keeps the charset it chose itself.
    Error e0;
    // The caller owns the returned file, here and in the loop below.
    std::unique_ptr<FileSys> own(
        ClientSvc::FileFromPathNoVar(&client, &path, FTYPE_UTF8, nullptr, &e0));
    ASSERT_TRUE(own);
    // Read from the file instead of written into the table, so the last two rows hold whichever
    // charset a UTF-8 file starts with.
    const int chosen = own->contentCharSet;
    struct
    {
        const char *bom;
        int charset;
    } cases[] = {{"1", CharSetApi::UTF_8_BOM},
                 {"0", CharSetApi::UTF_8},
                 {"2", CharSetApi::UTF_8},
                 {"yes", chosen},
                 {nullptr, chosen}};
    for (auto &c : cases) {
        Error e;
        StrBuf bom(c.bom ? c.bom : "");
        std::unique_ptr<FileSys> f(
            ClientSvc::FileFromPathNoVar(&client, &path, FTYPE_UTF8, c.bom ? &bom : nullptr, &e));
        ASSERT_TRUE(f) << (c.bom ? c.bom : "none");
        EXPECT_EQ(f->contentCharSet, c.charset) << (c.bom ? c.bom : "none");
        // Only utf8 files take it.
        std::unique_ptr<FileSys> text(
            ClientSvc::FileFromPathNoVar(&client, &path, FTYPE_TEXT, &bom, &e));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->contentCharSet, 0);
    }
}

TEST(ClientSvc, CheckFilePathAndChunkMapPrecondition)
{
    Enviro env;
    zvtest::Workspace ws;
    ws.Write("here", "x");
    // Makes the workspace root the permitted path. TEMP goes to a folder that none of the
    // workspace paths below lies in, so the temporary folder plays no part in their results.
    env.Update("ZVCLIENTPATH", ws.root.c_str());
    env.Update("TEMP", (ws.parent + "/no-temp").c_str());
    Client client(&env);
    struct
    {
        std::string path;
        const ErrorId *refused; // null: allowed
        // Skipping lifts only the check against the permitted path; the trust file is refused with
        // either value. The rows with a/../../elsewhere start with the root's name but climb out
        // of it: the first .. returns to the root and the second leaves it, so comparing the
        // leading text alone would let them pass.
        int skip;
    } cases[] = {
        {ws.Path("here"), nullptr, 0},
        {ws.Path("sub/new"), nullptr, 0},
        {ws.parent + "/elsewhere", &MsgClient::NotUnderPath, 0},
        {ws.parent + "/elsewhere", nullptr, 1},
        {ws.Path("a/../../elsewhere"), &MsgClient::NotUnderPath, 0},
        {ws.Path("a/../../elsewhere"), nullptr, 1},
        {zvtest::TestHome() + "/.zvtrust", &MsgClient::PathProtected, 0},
        {zvtest::TestHome() + "/.zvtrust", &MsgClient::PathProtected, 1},
    };
    for (auto &c : cases) {
        std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_TEXT));
        f->Set(StrRef(c.path.c_str()));
        Error e;
        bool allowed = ClientSvc::CheckFilePath(&client, f.get(), &e, c.skip);
        // A null refused means allowed, so the result has to be its negation, and the error has to
        // agree with it.
        EXPECT_EQ(allowed, !c.refused) << c.path << " " << c.skip;
        if (c.refused)
            EXPECT_TRUE(e.CheckId(*c.refused)) << c.path;
        else
            EXPECT_FALSE(e.Test()) << c.path;
    }

    StrBuf reason;
    Error e;
    StrBuf here(ws.Path("here").c_str()), missing(ws.Path("gone").c_str()),
        outside((ws.parent + "/x").c_str());
    // Three outcomes: an existing file passes, a missing one fails with a reason but no error, and
    // one outside the permitted path fails with an error but no reason.
    EXPECT_TRUE(ClientSvc::ChunkMapForPath(&client, &here, reason, &e));
    EXPECT_FALSE(ClientSvc::ChunkMapForPath(&client, &missing, reason, &e));
    EXPECT_EQ(reason, "missing");
    EXPECT_FALSE(e.Test());
    // Otherwise the word missing from the call before would still be there at the last check.
    reason.Clear();
    EXPECT_FALSE(ClientSvc::ChunkMapForPath(&client, &outside, reason, &e));
    EXPECT_TRUE(e.CheckId(MsgClient::NotUnderPath));
    EXPECT_EQ(reason, "");
}

// The local size can stand for the server's only if no byte count changes on the way. CRLF line
// ends add a byte per line, so that row fails even without a converter. A converter can change the
// length of text, but binary files and symlinks keep their size with one.
TEST(ClientSvc, LocalSizeEqualsServerSize)
{
    std::unique_ptr<CharSetCvt> cvt(
        CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::Lookup("iso8859-1")));
    ASSERT_TRUE(cvt);
    struct
    {
        // An int, because some rows join a type with line-end flags; it is cast back in the loop.
        int type;
        bool plain;     // without a converter
        bool converted; // with one
    } cases[] = {
        {FTYPE_TEXT, true, false},
        {FTYPE_TEXT | FTYPE_L_CRLF, false, false},
        {FTYPE_TEXT | FTYPE_L_LF, true, false},
        {FTYPE_BINARY, true, true},
        {FTYPE_SYMLINK, true, true},
        {FTYPE_APPLE_BINARY, false, false},
        {FTYPE_RESOURCE, false, false},
        {FTYPE_UNICODE, false, false},
        {FTYPE_UTF16, false, false},
        {FTYPE_UTF8, false, false},
    };
    for (auto &c : cases) {
        auto t = static_cast<FileSysType>(c.type);
        EXPECT_EQ(ClientSvc::SizeMatchesDepot(t, nullptr), c.plain) << c.type;
        EXPECT_EQ(ClientSvc::SizeMatchesDepot(t, cvt.get()), c.converted) << c.type;
    }
}

} // namespace
