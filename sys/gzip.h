// Gzip: a resumable gzip (RFC 1952) encoder and decoder over zlib's raw deflate, working on the
// caller's input and output windows; it stops wherever either window runs out and resumes there.
#pragma once

#include <cstdint>

class Error;
struct ErrorId;
struct z_stream_s;

class Gzip
{
public:
    Gzip();
    ~Gzip();
    Gzip(const Gzip &) = delete;
    Gzip &operator=(const Gzip &) = delete;

    // 1 when it needs more input or more output room; 0 when the stream is complete or an error
    // was set. A null input window finishes the stream.
    int Compress(Error *e);
    // 1 when it needs more input or more output room; 0 at the end of the member, once its
    // trailer matched the data, or when an error was set. Input after the member is not read.
    int Uncompress(Error *e);
    // Whether Uncompress saw the whole member (data, trailer and all), and whether it failed.
    bool Uncompressed() const;
    bool UncompressFailed() const;

    // The windows, set and advanced by the caller and by the calls above.
    const char *is = nullptr;
    const char *ie = nullptr;
    char *os = nullptr;
    char *oe = nullptr;

private:
    // Moves pending header or trailer bytes into the output window; false when it filled.
    bool EmitPending();
    // Absorbs header bytes from the input into the pending area; false when input ran out.
    bool AbsorbPending();
    // Sets the error of a stream that cannot be read on; 0.
    int Failed(const ErrorId &id, Error *e);

    z_stream_s *zstream;
    bool inflateInit = false;
    bool deflateInit = false;
    int state = 0;
    const char *hs = nullptr; // pending window: header or trailer bytes to emit or absorb
    const char *he = nullptr;
    unsigned long crc = 0;
    char hdr[10];
    int extraLeft = 0;
    int flags = 0;
};

// The allocation hooks of every zlib stream the system creates.
void *ZV_zalloc(void *opaque, unsigned items, unsigned size);
void ZV_zfree(void *opaque, void *address);
