// Tests of the Unicode text files: UTF-16 with and without a mark and in both byte orders, UTF-8
// with and without a mark, a Shift-JIS file through a supplied converter, against Python's codecs.
#include "sys/fileiounicode.h"

#include "i18n/charsetcvt.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>
#include <memory>

using namespace systest;

namespace {

// Writes UTF-8 text through the Unicode file types, compares the bytes on disk with what Python
// encodes, and reads the file back to get the same UTF-8. Make creates the file object, Write and
// Read each run a full open-to-close pass on it, and Py supplies the expected bytes. Supplied
// converters work in one direction, so a test exchanges them between the write and the read.
// Failing input is recognised by its error id and, in places, by the message text.
const std::string text = "h\xC3\xA9llo\nw\xC3\xB6rld \xE3\x81\x82\xE4\xB8\x80\n";

// The type is an int so that line-ending bits can be added to it: with 0x3000 a newline is stored
// as CR LF.
std::unique_ptr<FileSys> Make(int type, const std::string &path)
{
    std::unique_ptr<FileSys> f(FileSys::Create(static_cast<FileSysType>(type)));
    f->Set(StrRef(path.c_str()));
    return f;
}

// Writes data in blocks of the given size; the error of the whole write.
Error Write(FileSys *f, const std::string &data, size_t block = 7)
{
    Error e;
    f->Open(FOM_WRITE, &e);
    for (size_t i = 0; i < data.size() && !e.Test(); i += block)
        f->Write(data.data() + i, int(std::min(block, data.size() - i)), &e);
    // Close reports into the same Error, so a failure that shows only when the file is finished
    // still reaches the caller.
    f->Close(&e);
    return e;
}

std::string Read(FileSys *f, Error &e, size_t block = 5)
{
    f->Open(FOM_READ, &e);
    std::string out;
    std::vector<char> buf(block);
    int n;
    while ((n = f->Read(buf.data(), int(block), &e)) > 0)
        out.append(buf.data(), size_t(n));
    f->Close(&e);
    return out;
}

// Python's encoding of the text, as bytes.
std::string Py(const std::string &expr, const std::string &input)
{
    // The input travels in a file, which keeps its newlines and non-ASCII bytes out of the shell
    // command. The expression does stand inside a double-quoted argument, so it must not contain
    // double quotes itself; it refers to the text as t.
    std::string dir = Dir("py");
    Put(dir + "/in", input);
    bool ok = false;
    // Opening with newline='' stops Python from turning CR LF into LF, and hex output carries
    // bytes such as FF FE unchanged through the captured text.
    std::string hex = Capture(std::string(python) + " -c \"import sys; t = open('" + dir +
                                  "/in', encoding='utf-8', newline='').read(); "
                                  "sys.stdout.write((" +
                                  expr + ").hex())\"",
                              &ok);
    EXPECT_TRUE(ok);
    std::string out;
    // Two digits make one byte, so "fffe" becomes FF FE; a leftover single character is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(FileIOUnicode, Utf16RoundTripsInBothLineTypes)
{
    // Each piece is 3 bytes, 90000 in all, and the pattern repeats every 21 bytes. The default
    // 7-byte write blocks therefore end at offsets 7 and 14 of a repeat, both inside a 3-byte
    // character.
    std::string big;
    for (int i = 0; i < 30000; i++)
        big += i % 7 ? "\xE4\xB8\x80" : "ab\n"; // characters across every buffer boundary
    const struct
    {
        int type;
        std::string data, expr;
    } cases[] = {
        {FTYPE_UTF16, text, "b'\\xff\\xfe' + t.encode('utf-16-le')"},
        {FTYPE_UTF16 | 0x3000, text,
         "b'\\xff\\xfe' + t.replace('\\n', '\\r\\n').encode('utf-16-le')"},
        {FTYPE_UTF16, big, "b'\\xff\\xfe' + t.encode('utf-16-le')"},
    };
    for (const auto &c : cases) {
        std::string path = Dir("u16") + "/f";
        auto f = Make(c.type, path);
        EXPECT_EQ(f->contentCharSet, CharSetApi::UTF_16);
        ASSERT_FALSE(Write(f.get(), c.data).Test());
        EXPECT_TRUE(Get(path) == Py(c.expr, c.data));
        Error e;
        EXPECT_TRUE(Read(f.get(), e) == c.data);
        EXPECT_FALSE(e.Test());
    }
}

TEST(FileIOUnicode, Utf16MarksAndOddLength)
{
    const struct
    {
        std::string expr, want;
    } cases[] = {
        {"b'\\xfe\\xff' + t.encode('utf-16-be')", text}, // the mark switches to big-endian
        {"t.encode('utf-16-le')", text},                 // no mark: little-endian
    };
    for (const auto &c : cases) {
        std::string path = Dir("u16") + "/f";
        Put(path, Py(c.expr, text));
        auto f = Make(FTYPE_UTF16, path);
        Error e;
        EXPECT_EQ(Read(f.get(), e), c.want);
        EXPECT_FALSE(e.Test());
    }
    std::string path = Dir("u16") + "/odd";
    // The literal is split because \xFE would otherwise take the following a as another hex digit.
    // The explicit length keeps the zero bytes: after the mark come a and b in full, then only the
    // first half of c.
    Put(path, std::string("\xFF\xFE"
                          "a\0b\0c",
                          7));
    auto f = Make(FTYPE_UTF16, path);
    Error e;
    Read(f.get(), e);
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTrans));
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_NE(std::string(msg.Text()).find("Translation of file content failed near line 1"),
              std::string::npos);
}

TEST(FileIOUnicode, Utf8Mark)
{
    for (const char *setting : {"0", "1", "2"}) {
        Tune tune("filesys.utf8bom", setting);
        std::string path = Dir("u8") + "/f";
        auto f = Make(FTYPE_UTF8, path);
        // Of these settings only 1 puts a mark in the written file; the read must give the bare
        // text under all three.
        bool mark = std::string(setting) == "1";
        EXPECT_EQ(f->contentCharSet, mark ? CharSetApi::UTF_8_BOM : CharSetApi::UTF_8);
        ASSERT_FALSE(Write(f.get(), text).Test());
        EXPECT_EQ(Get(path), (mark ? "\xEF\xBB\xBF" : "") + text);
        Error e;
        EXPECT_EQ(Read(f.get(), e), text); // a leading mark is dropped
        EXPECT_FALSE(e.Test());
    }
    std::string path = Dir("u8") + "/bad";
    Put(path, "ok\nstill\n\xC3(\n");
    auto f = Make(FTYPE_UTF8, path);
    Error e;
    Read(f.get(), e);
    EXPECT_TRUE(e.CheckId(MsgSupp::NoTrans));
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_NE(std::string(msg.Text()).find("near line 3"), std::string::npos);
}

TEST(FileIOUnicode, SuppliedConverter)
{
    std::string path = Dir("sj") + "/f";
    auto f = Make(FTYPE_UNICODE, path);
    std::unique_ptr<CharSetCvt> out(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::SHIFTJIS));
    // The file gets a plain pointer while the unique_ptr keeps ownership, so the converter has to
    // outlive its use by the file.
    f->Translator(out.get());
    // Mixes characters that take two bytes in Shift-JIS with ASCII and a half-width katakana,
    // which take one, so the converted length follows no fixed ratio.
    std::string sjisText = "\xE3\x81\x82\xE3\x81\x84 kana \xEF\xBD\xB1\n\xE4\xB8\x80\n";
    ASSERT_FALSE(Write(f.get(), sjisText).Test());
    EXPECT_TRUE(Get(path) == Py("t.encode('cp932')", sjisText));
    std::unique_ptr<CharSetCvt> in(CharSetCvt::FindCvt(CharSetApi::SHIFTJIS, CharSetApi::UTF_8));
    f->Translator(in.get());
    Error e;
    EXPECT_EQ(Read(f.get(), e), sjisText);
    EXPECT_FALSE(e.Test());

    // What Shift-JIS cannot hold fails the write near its line.
    f->Translator(out.get());
    Error bad = Write(f.get(), "a\nb\n\xC3\xA9\n");
    EXPECT_TRUE(bad.CheckId(MsgSupp::NoTrans));

    // Without a converter the file is a plain text file.
    auto plain = Make(FTYPE_UNICODE | 0x3000, path);
    ASSERT_FALSE(Write(plain.get(), "x\ny\n").Test());
    EXPECT_EQ(Get(path), "x\r\ny\r\n");
    Error pe;
    EXPECT_EQ(Read(plain.get(), pe), "x\ny\n");
}

// Every block size converts, those of a buffer or more too, both ways: a large block never
// passes between the caller and the disk around the converter.
TEST(FileIOUnicode, EveryBlockSizeConverts)
{
    // The pattern repeats every 29 bytes, which shares no factor with the block sizes, so block
    // ends shift through it and often cut a character. The text stops at 200001 bytes: 65536-byte
    // blocks need four writes, and the largest block takes it all in one.
    std::string big;
    for (int i = 0; big.size() < 200000; i++)
        big += i % 5 ? "\xE3\x81\x82\xE4\xB8\x80" : "kana\n";
    std::unique_ptr<CharSetCvt> out(CharSetCvt::FindCvt(CharSetApi::UTF_8, CharSetApi::SHIFTJIS));
    std::unique_ptr<CharSetCvt> in(CharSetCvt::FindCvt(CharSetApi::SHIFTJIS, CharSetApi::UTF_8));
    const struct
    {
        int type;
        std::string expr;
        CharSetCvt *writeCvt, *readCvt;
    } types[] = {
        {FTYPE_UTF16, "b'\\xff\\xfe' + t.encode('utf-16-le')", nullptr, nullptr},
        {FTYPE_UTF8, "b'\\xef\\xbb\\xbf' + t.encode('utf-8')", nullptr, nullptr},
        {FTYPE_UNICODE, "t.encode('cp932')", out.get(), in.get()},
    };
    // The UTF-8 row expects EF BB BF at the start, which is written only under this setting.
    Tune mark("filesys.utf8bom", "1");
    for (const auto &t : types) {
        // The expected bytes depend on the type alone, so Python runs once per type and not for
        // each block size.
        const std::string disk = Py(t.expr, big);
        for (size_t block : {size_t(1), size_t(4096), size_t(65536), size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << "type " << t.type << " block " << block);
            std::string path = Dir("blk") + "/f";
            auto f = Make(t.type, path);
            // The UTF-16 and UTF-8 types convert by themselves and leave these pointers null.
            if (t.writeCvt)
                f->Translator(t.writeCvt);
            ASSERT_FALSE(Write(f.get(), big, block).Test());
            EXPECT_TRUE(Get(path) == disk);

            // Replacing the file with Python's bytes makes the read check independent of what the
            // write produced.
            Put(path, disk);
            if (t.readCvt)
                f->Translator(t.readCvt);
            Error e;
            EXPECT_TRUE(Read(f.get(), e, block) == big);
            EXPECT_FALSE(e.Test());
        }
    }
}

TEST(FileIOUnicode, WriteEndingInsideACharacter)
{
    std::string path = Dir("u16") + "/cut";
    auto f = Make(FTYPE_UTF16, path);
    // The text ends after two of the three bytes of a character. The block of 100 passes it in a
    // single Write, so the cut comes from the end of the data and not from a block boundary.
    Error e = Write(f.get(), "ab\xE3\x81", 100);
    EXPECT_TRUE(e.CheckId(MsgSupp::PartialChar));
    StrBuf msg;
    e.Fmt(msg);
    EXPECT_STREQ(msg.Text(), "Partial character in translation");
}

} // namespace
