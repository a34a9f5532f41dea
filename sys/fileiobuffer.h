// FileIOBuffer: text files: one block buffer between caller and descriptor, line-ending
// translation both ways by LineType, and whole-line reads. The base of the append and Unicode
// text classes. Leans on FileIOCompress, through which its blocks reach the disk.
#pragma once

#include "sys/fileiocompress.h"

class FileIOBuffer : public FileIOCompress
{
public:
    explicit FileIOBuffer(LineType lineType);
    ~FileIOBuffer() override;

    void SetBufferSize(unsigned long size) override;
    void SetDigest(MD5 *m) override;
    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    int ReadLine(StrBuf *line, Error *e) override;
    void Close(Error *e) override;
    void Seek(long long offset, Error *e) override;
    long long Tell() override;

    virtual void FlushBuffer(Error *e);
    virtual void FillBuffer(Error *e);

    // Translates and buffers.
    void WriteText(const char *buf, int len, Error *e);
    // WriteText, then with flush set empties the buffer; feeds the content digest.
    void WriteLoop(const char *buf, int len, int flush, Error *e);
    // Reads and translates: what Read delivers, and what a COMP_GUNZIP text file compresses.
    int ReadText(char *buf, int len, Error *e);

    LineType GetLineType() const { return lineType; }

protected:
    // Whether FlushBuffer and FillBuffer convert the bytes between buffer and disk: the
    // pass-through shortcuts for large blocks then stay closed.
    virtual bool Converts() const { return false; }
    // The block buffer, made on first use: a file that is only stat'ed never needs one.
    char *Buf();

    int rpos = 0; // read cursor into buf
    int icnt = 0; // unread bytes (reading)
    int ocnt = 0; // pending bytes (writing)
    LineType lineType;
    std::unique_ptr<char[]> buf;
    int size;
    MD5 *contentDigest = nullptr; // FTYPE_M_GUNZIP files: the digest of the inflated content
};
