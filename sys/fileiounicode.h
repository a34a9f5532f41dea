// The Unicode text files: FileIOUnicode converts between the UTF-8 its callers see and the file's
// charset with a converter its owner supplies; FileIOUTF16 stores UTF-16 and FileIOUTF8 UTF-8 with
// an optional mark, each with a converter of its own. Leans on FileIOBuffer and CharSetCvt.
#pragma once

#include "sys/fileiobuffer.h"

class CharSetCvt;

class FileIOUnicode : public FileIOBuffer
{
public:
    explicit FileIOUnicode(LineType lineType);
    ~FileIOUnicode() override;

    // Not owned; without one the file reads and writes as a plain text file.
    void Translator(CharSetCvt *cvt) override;
    void Close(Error *e) override;
    void FlushBuffer(Error *e) override;
    void FillBuffer(Error *e) override;

protected:
    bool Converts() const override { return trans != nullptr; }
    void TranslationFailed(Error *e);
    // The translation buffer, made on first use as the block buffer is.
    char *TBuf();

    CharSetCvt *trans = nullptr;
    std::unique_ptr<char[]> tbuf; // file-side bytes: raw ones not yet converted when reading
    int tsize;
    int tcnt = 0;
};

class FileIOUTF16 : public FileIOUnicode
{
public:
    explicit FileIOUTF16(LineType lineType);
    ~FileIOUTF16() override;

    void Set(const StrPtr &name) override;
    void Set(const StrPtr &name, Error *e) override;
    // The file's own converter serves; another is not taken.
    void Translator(CharSetCvt *) override {}
    void Open(FileOpenMode mode, Error *e) override;
    void Close(Error *e) override;

protected:
    // Makes the converter of this open; the caller owns it.
    virtual CharSetCvt *MakeCvt(FileOpenMode mode);
    void OpenWith(CharSetCvt *cvt, FileOpenMode mode, Error *e);
};

class FileIOUTF8 : public FileIOUTF16
{
public:
    explicit FileIOUTF8(LineType lineType);
    ~FileIOUTF8() override;

    void Set(const StrPtr &name, Error *e) override;
    using FileIOUTF16::Set;

    // utf8-bom when filesys.utf8bom is exactly 1, else utf8.
    int SetCharSetPriv();

protected:
    CharSetCvt *MakeCvt(FileOpenMode mode) override;
};
