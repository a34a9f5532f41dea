// The Unicode text files: the translation buffer between the line-ending buffer and the disk,
// filled and drained a converter step at a time.
#include "sys/fileiounicode.h"

#include "i18n/charsetapi.h"
#include "i18n/charsetcvtutf16.h"
#include "i18n/charsetcvtutf8utf8.h"
#include "msgs/msgsupp.h"
#include "support/error.h"
#include "support/zvtunable.h"

#include <cstring>

// Converts text blocks between the file's charset and the callers' UTF-8. FillBuffer reads raw
// bytes into the translation buffer and converts them into the block buffer; FlushBuffer goes the
// other way. Both carry unconverted bytes over to the next call, so a character may straddle two
// blocks. FileIOUnicode borrows its converter, while FileIOUTF16 and FileIOUTF8 make one in each
// Open and delete it in Close or the destructor.
FileIOUnicode::FileIOUnicode(LineType lt) : FileIOBuffer(lt), tsize(BufferSize()) {}

char *FileIOUnicode::TBuf()
{
    if (!tbuf)
        tbuf.reset(new char[tsize]);
    return tbuf.get();
}

FileIOUnicode::~FileIOUnicode() = default;

void FileIOUnicode::Translator(CharSetCvt *cvt)
{
    trans = cvt;
    if (!cvt)
        return;
    cvt->ResetCnt();
    cvt->IgnoreBOM();
}

void FileIOUnicode::Close(Error *e)
{
    // The converter must last through the base Close, since any flush made there comes through
    // FlushBuffer. Afterwards it is forgotten, not deleted, and has to be supplied again.
    FileIOBuffer::Close(e);
    tcnt = 0;
    trans = nullptr;
}

void FileIOUnicode::TranslationFailed(Error *e)
{
    e->Set(MsgSupp::NoTrans) << trans->LineCnt() << path;
}

void FileIOUnicode::FillBuffer(Error *e)
{
    if (!trans) {
        FileIOBuffer::FillBuffer(e);
        return;
    }
    rpos = icnt = 0;
    // New bytes go behind the tcnt raw ones kept from the last call.
    int room = tsize - tcnt;
    int n = ReadThrough(TBuf() + tcnt, room, e);
    if (e->Test())
        return;
    if (n > 0)
        tcnt += n;
    if (!tcnt)
        return;

    const char *s = TBuf();
    char *t = Buf();
    trans->ResetErr();
    trans->Cvt(&s, TBuf() + tcnt, &t, Buf() + size);
    int err = trans->LastErr();
    // A partial character with room to spare after a short read is cut by the end of the file.
    if (err == CharSetCvt::NOMAPPING ||
        (err == CharSetCvt::PARTIALCHAR && n < room && Buf() + size - t > 3)) {
        TranslationFailed(e);
        return;
    }
    // Returning with no output and no error would look the same as the end of the file.
    if (t == Buf()) {
        e->Set(MsgSupp::PartialChar);
        return;
    }
    icnt = static_cast<int>(t - Buf());
    tcnt = static_cast<int>(TBuf() + tcnt - s);
    std::memmove(TBuf(), s, static_cast<size_t>(tcnt));
}

// May leave more than a split character: ASCII doubles in UTF-16, so from 4096 bytes with a tsize
// of 4096 at most 2048 are converted, and the rest move to the front with ocnt as their count. On
// a conversion error the pending text is dropped.
void FileIOUnicode::FlushBuffer(Error *e)
{
    if (!trans) {
        FileIOBuffer::FlushBuffer(e);
        return;
    }
    const char *s = Buf();
    char *t = TBuf();
    trans->ResetErr();
    trans->Cvt(&s, Buf() + ocnt, &t, TBuf() + tsize);
    if (trans->LastErr() == CharSetCvt::NOMAPPING) {
        TranslationFailed(e);
        ocnt = 0;
        return;
    }
    if (t == TBuf()) {
        e->Set(MsgSupp::PartialChar);
        ocnt = 0;
        return;
    }
    WriteThrough(TBuf(), static_cast<int>(t - TBuf()), e);
    // A character split at the end of the buffer waits for the rest of it.
    ocnt = static_cast<int>(Buf() + ocnt - s);
    std::memmove(Buf(), s, static_cast<size_t>(ocnt));
}

FileIOUTF16::FileIOUTF16(LineType lt) : FileIOUnicode(lt)
{
    contentCharSet = CharSetApi::UTF_16;
}

FileIOUTF16::~FileIOUTF16()
{
    delete trans;
    trans = nullptr;
}

void FileIOUTF16::Set(const StrPtr &name)
{
    Error e;
    // Goes to the virtual two-argument Set, so a FileIOUTF8 gets its own version; an error is not
    // reported.
    Set(name, &e);
}

void FileIOUTF16::Set(const StrPtr &name, Error *e)
{
    FileIOUnicode::Set(name, e);
    contentCharSet = CharSetApi::UTF_16;
}

CharSetCvt *FileIOUTF16::MakeCvt(FileOpenMode m)
{
    if (m == FOM_READ)
        return new CharSetCvtUTF168(-1, 0);
    return new CharSetCvtUTF816(-1, 1);
}

void FileIOUTF16::Open(FileOpenMode m, Error *e)
{
    OpenWith(MakeCvt(m), m, e);
}

void FileIOUTF16::OpenWith(CharSetCvt *cvt, FileOpenMode m, Error *e)
{
    // Takes ownership of cvt, which must not be null; a converter left from an earlier Open goes
    // first.
    delete trans;
    trans = cvt;
    FileIOBuffer::Open(m, e);
    tcnt = 0;
    trans->ResetCnt();
    trans->IgnoreBOM();
}

void FileIOUTF16::Close(Error *e)
{
    // Bypasses FileIOUnicode::Close, which would null trans before it could be deleted.
    FileIOBuffer::Close(e);
    tcnt = 0;
    delete trans;
    trans = nullptr;
}

FileIOUTF8::FileIOUTF8(LineType lt) : FileIOUTF16(lt)
{
    SetCharSetPriv();
}

FileIOUTF8::~FileIOUTF8() = default;

int FileIOUTF8::SetCharSetPriv()
{
    contentCharSet =
        zvtunable.Value(ZVT_FILESYS_UTF8BOM) == 1 ? CharSetApi::UTF_8_BOM : CharSetApi::UTF_8;
    return CharSetApi::UTF_8_BOM;
}

void FileIOUTF8::Set(const StrPtr &name, Error *e)
{
    // Skips the UTF-16 version. The tunable is read anew, so the mark follows its value at the
    // last Set.
    FileIOUnicode::Set(name, e);
    SetCharSetPriv();
}

CharSetCvt *FileIOUTF8::MakeCvt(FileOpenMode m)
{
    if (m == FOM_READ)
        return new CharSetCvtUTF8UTF8(-1, CharSetCvtUTF8UTF8::UTF8_VALID_CHECK);
    return new CharSetCvtUTF8UTF8(
        1, contentCharSet == CharSetApi::UTF_8_BOM ? CharSetCvtUTF8UTF8::UTF8_WRITE_BOM : 0);
}
