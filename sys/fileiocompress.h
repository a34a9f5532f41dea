// FileIOCompress: a binary file whose content passes through a gzip stream on the way to or from
// the disk, as the type's compression field asks; the base of the buffered text classes. Leans
// on FileIOBinary and Gzip.
#pragma once

#include "sys/fileiobinary.h"

#include <memory>

class FileIOBuffer;
class Gzip;

class FileIOCompress : public FileIOBinary
{
public:
    FileIOCompress();
    ~FileIOCompress() override;

    void Open(FileOpenMode mode, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    int Read(char *buf, int len, Error *e) override;
    void Close(Error *e) override;
    void Seek(long long offset, Error *e) override;
    long long Tell() override;
    void Cleanup() override;

    // The content size as the caller sees it (inflated or deflated), -1 when unknown.
    virtual long long GetRealSize();
    // The text layer's side of the disk: the file's content as stored, deflated into a file that
    // holds a gzip stream and inflated from it, plain otherwise.
    virtual void WriteThrough(const char *buf, int len, Error *e);
    int ReadThrough(char *buf, int len, Error *e);

    enum CompMode
    {
        COMP_NONE = 0,
        COMP_GZIP = 1,   // the disk holds a gzip stream; callers see plain content
        COMP_GUNZIP = 2, // callers deal in gzip streams; the disk holds plain content
    };

protected:
    void DropStream();

    int compMode = COMP_NONE;
    std::unique_ptr<Gzip> gzip;
    std::unique_ptr<char[]> gzbuf;
    int gzbufLen = 0;
    long long gzpos = 0;
    long long realSize = -1;
    bool fileEnded = false;
    // The text layer of a COMP_GUNZIP text file: it takes the inflated output of a write and
    // gives the translated text that a read compresses.
    FileIOBuffer *textLink = nullptr;
};
