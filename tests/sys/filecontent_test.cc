// The content matrix: every file type that carries content, with each line-ending field and each
// compression mode, at sizes around the 64 KiB block buffer, written (a received file) and read
// back (a sent one), byte for byte against Python's codecs and gzip (filecontent_oracle.py).
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "support/error.h"
#include "sys/filesys.h"
#include "sys/sys_helper.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace systest;

namespace {

const std::string oracle = ZV_SOURCE_DIR "/tests/sys/filecontent_oracle.py";
const int block = 65536; // as the server sends and the client reads
const int sizes[] = {0, 1, 65535, 65536, 65537, (1 << 20) + 3};

const struct TypeRow
{
    const char *name;
    int type;
    const char *encoding; // the oracle's name for the bytes on disk
    int charset;          // a converter the owner gives the file, to and from UTF-8; 0 none
    const char *utf8bom;  // filesys.utf8bom, or null
    bool lines;           // line endings apply
} rows[] = {
    {"text", FTYPE_TEXT, "utf-8", 0, nullptr, true},
    {"binary", FTYPE_BINARY, "bytes", 0, nullptr, false},
    {"unicode", FTYPE_UNICODE, "utf-16-be", CharSetApi::UTF_16_BE, nullptr, true},
    {"utf16", FTYPE_UTF16, "utf-16", 0, nullptr, true},
    {"utf8 with a mark", FTYPE_UTF8, "utf-8-bom", 0, "1", true},
    {"utf8", FTYPE_UTF8, "utf-8", 0, "0", true},
};

const struct LineRow
{
    int field;
    const char *oracle;
} lineRows[] = {
    {FTYPE_L_LOCAL, "lf"},  {FTYPE_L_LF, "lf"},         {FTYPE_L_CR, "cr"},
    {FTYPE_L_CRLF, "crlf"}, {FTYPE_L_SHARED, "shared"},
};

// What the caller writes and reads, and what the disk holds, by compression field.
const struct CompRow
{
    int field;
    bool callerGzip; // the caller deals in gzip streams (a file the server sent compressed)
    bool diskGzip;   // the file holds a gzip stream
} compRows[] = {
    {0, false, false},
    {FTYPE_M_COMPRESSED, false, false},
    {FTYPE_M_GZIP, false, true},
    {FTYPE_M_GUNZIP, true, false},
};

std::string Text(const Error &e)
{
    StrBuf b;
    e.Fmt(b);
    return b.Text();
}

// Equal bytes, or where they part (a megabyte is no use in a failure message).
testing::AssertionResult Same(const std::string &got, const std::string &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return testing::AssertionFailure()
           << got.size() << " bytes, want " << want.size() << "; they differ from " << i;
}

bool Oracle(const std::string &args, std::string *out = nullptr)
{
    bool ok = false;
    std::string said = Capture(std::string(python) + " " + oracle + " " + args, &ok);
    if (out)
        *out = said;
    return ok;
}

void WriteAll(FileSys *f, const std::string &data, Error *e)
{
    f->Open(FOM_WRITE, e);
    for (size_t i = 0; i < data.size() && !e->Test(); i += block)
        f->Write(data.data() + i, static_cast<int>(std::min<size_t>(block, data.size() - i)), e);
    f->Close(e);
}

std::string ReadAll(FileSys *f, Error *e)
{
    std::string out;
    std::vector<char> buf(block);
    f->Open(FOM_READ, e);
    int n;
    while (!e->Test() && (n = f->Read(buf.data(), block, e)) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    f->Close(e);
    return out;
}

} // namespace

TEST(FileContent, EveryTypeWrittenAndRead)
{
    std::string sizeArgs;
    for (int size : sizes)
        sizeArgs += " " + std::to_string(size);
    const LineRow noLines[] = {{0, "none"}};
    const std::string texts = Dir("texts");
    for (const TypeRow &row : rows) {
        std::optional<Tune> bom;
        if (row.utf8bom)
            bom.emplace("filesys.utf8bom", row.utf8bom);
        std::unique_ptr<CharSetCvt> toDisk, fromDisk;
        if (row.charset) {
            toDisk.reset(CharSetCvt::FindCvt(CharSetApi::UTF_8, row.charset));
            fromDisk.reset(CharSetCvt::FindCvt(row.charset, CharSetApi::UTF_8));
            ASSERT_TRUE(toDisk && fromDisk);
        }
        for (const LineRow &lt :
             row.lines ? std::vector<LineRow>(std::begin(lineRows), std::end(lineRows))
                       : std::vector<LineRow>(std::begin(noLines), std::end(noLines))) {
            std::string dir = Dir("content");
            ASSERT_TRUE(Oracle("make " + texts + " " + dir + " " + row.encoding + " " + lt.oracle +
                               sizeArgs));
            // Gzip streams, checked by the oracle at the end: each file, then what it holds.
            std::ofstream streams(dir + "/streams");
            for (const CompRow &comp : compRows) {
                for (int size : sizes) {
                    const int type = row.type | lt.field | comp.field;
                    std::string text = texts + "/" + std::to_string(size);
                    std::string base = dir + "/" + std::to_string(size);
                    std::string path = base + "." + std::to_string(type);
                    SCOPED_TRACE(testing::Message()
                                 << row.name << ", " << lt.oracle << ", type 0x" << std::hex << type
                                 << std::dec << ", " << size << " bytes");
                    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
                    ASSERT_TRUE(f);
                    f->Set(StrRef(path.c_str()));
                    Error e;
                    f->Translator(toDisk.get());
                    WriteAll(f.get(), Get(text + (comp.callerGzip ? ".gz" : ".in")), &e);
                    EXPECT_FALSE(e.Test()) << Text(e);
                    if (comp.diskGzip)
                        streams << path << " " << base << ".disk\n";
                    else
                        EXPECT_TRUE(Same(Get(path), Get(base + ".disk")));

                    f->Translator(fromDisk.get());
                    std::string got = ReadAll(f.get(), &e);
                    EXPECT_FALSE(e.Test()) << Text(e);
                    if (comp.callerGzip) {
                        Put(path + ".sent", got);
                        streams << path << ".sent " << base << ".read\n";
                    } else {
                        EXPECT_TRUE(Same(got, Get(base + ".read")));
                    }
                }
            }
            streams.close();
            std::string bad;
            EXPECT_TRUE(Oracle("check " + dir + "/streams", &bad)) << bad;
            std::filesystem::remove_all(dir);
        }
    }
}
