// Mangle: the keyed scrambler over 16-byte blocks that hides passwords and responses in the
// exchanges with the server; results travel as upper-case hexadecimal. Leans on StrOps and Error.
#pragma once

class Error;
class StrBuf;
class StrPtr;

class Mangle
{
public:
    Mangle();

    // One block: forward takes up to 16 raw bytes (32 hexadecimal digits with hexInput), reverse
    // 32 digits; the result is 32 digits, except that a reverse without hexInput gives the text.
    void DoIt(const StrPtr &data, const StrPtr &key, StrBuf &out, int reverse, int hexInput,
              Error *e);
    // Forward over 16-byte pieces, the results concatenated.
    void In(const StrPtr &data, const StrPtr &key, StrBuf &out, Error *e);
    // The reverse of In, over 32-digit pieces.
    void Out(const StrPtr &data, const StrPtr &key, StrBuf &out, Error *e);
    // a becomes the byte-wise XOR of two 32-digit values.
    void XOR(StrBuf &a, const StrPtr &b, Error *e);

private:
    void Getdval(int reverse, int bits[128], const int keyBits[128]);

    int offsets[8];
    int perm[8];
    int sub1[16];
    int sub2[16];
    int reserve[8];
};
