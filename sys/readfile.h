// ReadFile: sequential reading of a whole file for the diff code: the bytes on disk of binary
// files up to filesys.maxmap (a file that ends before its size is an error), everything else
// (translated text above all) through the file's own Read, in blocks of filesys.bufsize. Leans
// on FileSys.
#pragma once

#include "support/error.h"
#include "sys/filesystype.h"

class FileSys;

class ReadFile
{
public:
    ReadFile() = default;
    ~ReadFile() { Close(); }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;

    void Open(FileSys *f, Error *e);
    // Refills the block; the bytes now in it, 0 at the end.
    int Read();
    void Seek(long long offset);
    long long Memcpy(char *dst, long long n);
    long long Memccpy(char *dst, int c, long long n);
    // Skips to the next byte c within n bytes (-1: to the end); the bytes skipped.
    long long Memchr(int c, long long n);
    int Memcmp(ReadFile *other, long long n);
    // Copies with the line-ending translation of the line type; the bytes stored.
    long long Textcpy(char *dst, long long dstLen, long long n, LineType lineType);
    void Close();

    // The file offset of the cursor, and whether nothing is left.
    long long Tell() const { return offset - (end - ptr); }
    bool Eof() { return ptr >= end && !Fill(); }
    // The byte at the cursor (call after Eof() said false), and a step over it.
    unsigned char Char() const { return static_cast<unsigned char>(*ptr); }
    void Next() { ++ptr; }
    // The size recorded at open (cut to what was read when a read failed); for translated text
    // the content may be longer or shorter than this.
    long long Size() const { return size; }
    const Error &GetError() const { return error; }

private:
    // Makes bytes available at the cursor; false at the end.
    bool Fill() { return ptr < end || Read() > 0; }
    // Up to room bytes on disk at the offset into to, never past the size; 0 at the end.
    long long ReadRaw(char *to, long long room);
    static bool Translated(int type);

    char *ptr = nullptr;
    char *block = nullptr;
    char *end = nullptr;
    long long size = 0;
    long long offset = 0;
    bool raw = false;
    long long blockLen = 0;
    FileSys *src = nullptr;
    Error error;
};
