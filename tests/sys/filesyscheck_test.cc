// Tests of file type detection over fixture files (text, binary, PDF, zip, UTF-8 with and
// without a byte-order mark, UTF-16, empty, missing, links, executables) and the entropy test.
#include "sys/filesys.h"

#include "i18n/charsetapi.h"
#include "sys/sys_helper.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

using namespace systest;

namespace {

// UTF-16LE of an ASCII text.
std::string Utf16le(const std::string &ascii)
{
    // Each byte becomes a low byte followed by a zero, so "a" turns into 61 00. No byte-order mark
    // is added; callers that want one put FF FE in front.
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

int Check(const std::string &path, int contentCharSet = CharSetApi::NOCONV, int *after = nullptr)
{
    // A new object for each call keeps a charset stored by one detection from affecting the next.
    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef(path.c_str()));
    f->contentCharSet = contentCharSet;
    int t = f->CheckType();
    // Read after CheckType, since detection may replace the charset the object was given.
    if (after)
        *after = f->contentCharSet;
    return t;
}

} // namespace

TEST(CheckType, Fixtures)
{
    std::string d = Dir("ct");
    const std::string bom8 = "\xEF\xBB\xBF";
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the e would become part of \xA9.
    const std::string utf8 = "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                             "e\n";
    struct Case
    {
        const char *name;
        std::string content;
        int type;     // plain file
        int execType; // the same content, executable
    };
    // Executable content mostly adds 0x0100 to the plain type, but the zip and gzip rows drop from
    // 0x0402 to 0x0102. PDF is binary although its bytes are plain ASCII. The two UTF-16 rows
    // differ only in their text: 100 letters without any white space are not accepted as UTF-16.
    // Contents with embedded zeros carry an explicit length, as the literal would otherwise end at
    // the first one.
    const Case cases[] = {
        {"text", "hello\tworld\n\f\r\n", 0x0001, 0x0101},
        {"nul", std::string("ascii\0more\n", 11), 0x0002, 0x0102},
        {"control", "bell\x07\n", 0x0002, 0x0102},
        {"pdf", "%PDF-1.4 plain ascii otherwise\n", 0x0002, 0x0102},
        {"zip", std::string("PK\x03\x04\x14\0\0\0", 8), 0x0402, 0x0102},
        {"gzip", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), 0x0402, 0x0102},
        {"utf8bom", bom8 + utf8, 0x000F, 0x010F},
        {"utf8", utf8, 0x0001, 0x0101}, // no charset: no translation
        {"utf16", "\xFF\xFE" + Utf16le("some text with spaces\n"), 0x000E, 0x010E},
        {"utf16dense", "\xFF\xFE" + Utf16le(std::string(100, 'x')), 0x0002, 0x0102},
        {"latin1", "caf\xE9\n", 0x0001, 0x0101},
    };
    for (const Case &c : cases) {
        std::string path = d + "/" + c.name;
        Put(path, c.content);
        // Starts at a value that detection is not expected to produce, so an unwritten result
        // cannot pass.
        int after = -1;
        EXPECT_EQ(Check(path, CharSetApi::NOCONV, &after), c.type) << c.name;
        if (c.type == 0x000E) {
            EXPECT_EQ(after, CharSetApi::UTF_16_NOBOM) << c.name;
        }
        // The content stays the same, so only the mode bits can account for the second answer.
        chmod(path.c_str(), 0755);
        EXPECT_EQ(Check(path), c.execType) << c.name;
    }

    // Status alone decides these.
    Put(d + "/empty", "");
    mkdir((d + "/dir").c_str(), 0755);
    // A link is reported as a link whether it leads to a directory or to nothing.
    symlink((d + "/dir").c_str(), (d + "/dirlink").c_str());
    symlink((d + "/none").c_str(), (d + "/dangling").c_str());
    // Opening a FIFO for reading normally waits for a writer, so this type has to be settled
    // before any open.
    mkfifo((d + "/fifo").c_str(), 0644);
    EXPECT_EQ(Check(d + "/empty"), FTYPE_EMPTY);
    EXPECT_EQ(Check(d + "/none"), FTYPE_MISSING);
    EXPECT_EQ(Check(d + "/dir"), FTYPE_DIRECTORY);
    EXPECT_EQ(Check(d + "/dirlink"), FTYPE_SYMLINK);
    EXPECT_EQ(Check(d + "/dangling"), FTYPE_SYMLINK);
    EXPECT_EQ(Check(d + "/fifo"), FTYPE_SPECIAL);

    std::unique_ptr<FileSys> f(FileSys::Create(FTYPE_BINARY));
    f->Set(StrRef((d + "/text").c_str()));
    EXPECT_EQ(f->CheckType(0), FTYPE_UNREADABLE); // nothing may be read
    // The same file gave 0x0101 when its content was read; here the answer is the binary
    // executable type instead.
    EXPECT_EQ(f->CheckTypeStat(1), 0x0102);       // made executable above
    f->Set(StrRef((d + "/dir").c_str()));
    EXPECT_EQ(f->CheckTypeStat(1), FTYPE_DIRECTORY);
}

TEST(CheckType, UnreadableFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    std::string path = Dir("cu") + "/locked";
    Put(path, "text\n");
    // Mode 0 blocks opening the file but not its status, which needs only access to the directory,
    // so the file is unreadable and not missing.
    chmod(path.c_str(), 0);
    EXPECT_EQ(Check(path), FTYPE_UNREADABLE);
}

TEST(CheckType, ContentCharSetAndTunables)
{
    std::string d = Dir("cc");
    const std::string bom8 = "\xEF\xBB\xBF";
    const std::string utf8 = "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n";
    Put(d + "/bom", bom8 + utf8);
    Put(d + "/plain", utf8);
    Put(d + "/ascii", "just ascii\n");
    // A byte-order mark followed by a zero unit: even with a UTF-16 charset this counts as binary.
    Put(d + "/utf16z", std::string("\xFF\xFE\0\0abcd", 8));
    struct Case
    {
        const char *file;
        int charSet;
        const char *detectutf8, *detectunicode;
        int type;
    };
    // With detectutf8 at 0 the mark is ignored and the file is plain text; at 1 or 2 it gives
    // 0x000F. Unmarked UTF-8 depends on the charset and the level: 0x000F at 1, 0x000C at 2, and
    // text again once detectunicode is 0. Pure ASCII stays text under either Unicode charset.
    const Case cases[] = {
        {"bom", CharSetApi::NOCONV, "2", "1", 0x000F},
        {"bom", CharSetApi::NOCONV, "1", "1", 0x000F},
        {"bom", CharSetApi::NOCONV, "0", "1", 0x0001},
        {"plain", CharSetApi::UTF_8, "1", "1", 0x000F},
        {"plain", CharSetApi::UTF_8, "2", "1", 0x000C},
        {"plain", CharSetApi::UTF_8, "2", "0", 0x0001},
        {"ascii", CharSetApi::UTF_8, "2", "1", 0x0001},
        {"utf16z", CharSetApi::UTF_16, "2", "1", 0x0002},
        {"ascii", CharSetApi::UTF_16, "2", "1", 0x0001},
        {"plain", CharSetApi::ISO8859_1, "2", "1", 0x000C},
    };
    for (const Case &c : cases) {
        // Both settings live for one row only, so the order of the rows does not matter.
        Tune a("filesys.detectutf8", c.detectutf8);
        Tune b("filesys.detectunicode", c.detectunicode);
        EXPECT_EQ(Check(d + "/" + c.file, c.charSet), c.type)
            << c.file << " charset " << c.charSet << " detectutf8 " << c.detectutf8
            << " detectunicode " << c.detectunicode;
    }
}

// Every byte value, alone in ASCII text at a place in the bulk of the sample, in its tail and
// past the first piece read: a control byte (the C library's iscntrl, white space aside) makes
// the file binary, any other byte leaves it text.
TEST(CheckType, EachByteValueWhereverItStands)
{
    std::string d = Dir("bytes");
    for (size_t at : {size_t(70), size_t(195), size_t(20000)}) {
        std::string body(at < 200 ? 200 : 30000, 'x');
        // Newlines at 40, 81, 122 and so on keep the lines short. None of the three tested
        // positions falls on one, so the byte replaced is always an x.
        for (size_t i = 40; i < body.size(); i += 41)
            body[i] = '\n';
        // Zero is left to the separate case after the loop.
        for (int b = 1; b < 256; ++b) {
            std::string one = body;
            one[at] = static_cast<char>(b);
            Put(d + "/f", one);
            // In the C locale this gives 7 and 127 as binary but 9 to 13 as text. The int b stays
            // within 1 to 255, which these functions accept; a negative char would not be valid.
            bool control = std::iscntrl(b) && !std::isspace(b);
            EXPECT_EQ(Check(d + "/f"), control ? FTYPE_BINARY : FTYPE_TEXT) << b << " at " << at;
        }
        std::string nul = body;
        nul[at] = '\0';
        Put(d + "/f", nul);
        EXPECT_EQ(Check(d + "/f"), FTYPE_BINARY) << "NUL at " << at;
    }
}

// A sample larger than the first piece read is judged as a whole, whatever its start says.
TEST(CheckType, LargeSamplesJudgedLikeSmallOnes)
{
    std::string d = Dir("large");
    std::string text;
    // One line is 20 bytes, as the accented letter takes two, so the loop stops at 1500 lines and
    // exactly 30000 bytes.
    while (text.size() < 30000)
        text += "na\xC3\xAFve line of text\n";
    const std::string starts[] = {Utf16le(text), "\xFF\xFE" + Utf16le(text), text,
                                  std::string("\x01\x02") + text};
    const int charsets[] = {CharSetApi::NOCONV, CharSetApi::UTF_8, CharSetApi::UTF_16_LE,
                            CharSetApi::UTF_32_LE, CharSetApi::ISO8859_1};
    for (const std::string &content : starts)
        for (int cs : charsets) {
            // The small file is a prefix of the large one. The even length of 4000 keeps the
            // two-byte units whole in the UTF-16 samples.
            Put(d + "/small", content.substr(0, 4000));
            Put(d + "/large", content);
            // The two answers are compared with each other and not with a fixed type, so what is
            // tested is only that size makes no difference.
            EXPECT_EQ(Check(d + "/large", cs), Check(d + "/small", cs))
                << "charset " << cs << " start " << static_cast<int>(content[0]);
        }
}

TEST(CheckType, ScanSizeAndCompressionTests)
{
    // A negative size selects the default and another size is used as given, but the tunable below
    // overrides the argument.
    EXPECT_EQ(FileSys::BinaryScanSize(-1), 65536);
    EXPECT_EQ(FileSys::BinaryScanSize(100), 100);
    {
        Tune t("filesys.binaryscan", "2048");
        EXPECT_EQ(FileSys::BinaryScanSize(100), 2048);
    }

    // Four matching bytes are not enough for a GIF; the full six-byte signature is.
    EXPECT_FALSE(FileSys::LooksCompressed("GIF8", 4));
    EXPECT_TRUE(FileSys::LooksCompressed("GIF89a", 6));
    EXPECT_TRUE(FileSys::LooksCompressed("\xFF\xD8\xFF\xE0xx", 6));
    EXPECT_TRUE(FileSys::LooksCompressed("\x1F\x9Dxxx", 5));
    EXPECT_FALSE(FileSys::LooksCompressed("plain text", 10));

    std::string noise = RandomBytes(4096, 21);
    // The same noise is turned down at 511 bytes and accepted at 4096, so the length of the sample
    // counts as well as its content.
    EXPECT_FALSE(FileSys::LooksHighEntropy(noise.data(), 511));
    EXPECT_TRUE(FileSys::LooksHighEntropy(noise.data(), 4096));
    std::string text(4096, 'a');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = "lorem ipsum dolor sit amet\n"[i % 27];
    EXPECT_FALSE(FileSys::LooksHighEntropy(text.data(), 4096));
    EXPECT_FALSE(FileSys::LooksHighEntropy(nullptr, 4096));
    // At a threshold of 0 even plain text qualifies. The setting lasts to the end of the test, so
    // checks that need the default must stand above it.
    Tune t("filesys.compressedentropy", "0");
    EXPECT_TRUE(FileSys::LooksHighEntropy(text.data(), 4096));
}
