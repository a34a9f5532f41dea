// AppleSingle and AppleDouble streams: AppleForkSplit parses one and hands each entry to a
// handler (AppleFork); AppleForkCombine collects entries and produces a stream; DataFork writes
// the data fork to a file. Leans on FileSys and Error.
#pragma once

#include "support/strbuf.h"

#include <memory>

class Error;
class FileSys;

class AppleFork
{
public:
    virtual ~AppleFork() = default;
    virtual int WillHandle(unsigned id) = 0;
    virtual void WriteOpen(unsigned id, Error *e) = 0;
    virtual void Write(const char *buf, int len, Error *e) = 0;
    virtual void WriteClose(Error *e) = 0;
};

class AppleForkSplit
{
public:
    // Handlers are borrowed; the first that will take an entry gets it.
    void AddHandler(AppleFork *h);
    // Stream bytes in pieces of any size.
    void Write(const char *buf, int len, Error *e);
    // The end of the stream: an error when it stopped short; otherwise back to the start.
    void Done(Error *e);

private:
    static constexpr int maxHandlers = 5;
    AppleFork *handlers[maxHandlers] = {};
    int handlerCount = 0;
    StrBuf header; // the header and descriptor table as they arrive
    unsigned needed = 26;
    int entryCount = 0;
    int index = 0;
    AppleFork *current = nullptr;
    int state = 0; // 0 header, 1 descriptor table, 2 next entry, 3 inside an entry
};

// The header and descriptor table of a stream being produced.
class AppleData
{
public:
    AppleData();
    void AllocEntry(int index, unsigned id);
    void SetLength(int index, unsigned len) { Put32(26 + 12 * index + 8, len); }
    unsigned Length(int index) const { return Get32(26 + 12 * index + 8); }
    void SetOffset(int index, unsigned off) { Put32(26 + 12 * index + 4, off); }
    void SetCount(int n);
    void SetSingle() { Put32(0, 0x00051600); }
    const StrBuf &Bytes() const { return bytes; }

private:
    void Put32(int at, unsigned v);
    unsigned Get32(int at) const;
    StrBuf bytes;
};

class AppleForkCombine : public AppleFork
{
public:
    AppleForkCombine();
    ~AppleForkCombine() override;

    int WillHandle(unsigned) override { return 1; }
    void WriteOpen(unsigned id, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    void WriteClose(Error *e) override;

    // The stream: the bytes produced, 0 at the end.
    int Read(char *buf, int len, Error *e);
    bool HasDataFork() const { return hasDataFork; }

private:
    // Beyond this much, entry data moves from memory to a temporary file.
    static constexpr int memoryLimit = 102400;

    AppleData header;
    StrBuf data;
    unsigned entryBytes = 0;
    bool hasDataFork = false;
    std::unique_ptr<FileSys> spill;
    int entries = 0;
    int readState = 0; // 0 not started, 1 header, 2 data, 3 done
    int readPos = 0;
};

class DataFork : public AppleFork
{
public:
    explicit DataFork(FileSys *file) : file(file) {}
    int WillHandle(unsigned id) override { return id == 1; }
    void WriteOpen(unsigned id, Error *e) override;
    void Write(const char *buf, int len, Error *e) override;
    void WriteClose(Error *e) override;

private:
    FileSys *file;
};
