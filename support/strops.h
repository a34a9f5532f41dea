// StrOps: static string utilities over StrPtr and StrBuf texts (support/strbuf.h).
// The expanders substitute named variables of a StrDict into a text.
#pragma once

class Error;
class StrBuf;
class StrDict;
class StrPtr;
class StrRef;

class StrOps
{
public:
    // Message formats: %name% (unset gives nothing), %% a percent sign, %'text'% a literal, and
    // [pre%name%post|alt], which gives pre, value and post when the value is set and not empty,
    // else alt. Appends to out, at most MessageTextLimit bytes and then MessageCutMark.
    static void Expand2(StrBuf &out, const StrPtr &format, StrDict &dict);
    static constexpr int MessageTextLimit = 1 << 20;
    static constexpr const char *MessageCutMark = "... [message cut]";

    // Plain %name% substitution: %% gives %, unknown names stay as written (and are set, empty,
    // in missing when given). Appends to out.
    static void Expand(StrBuf &out, const StrPtr &text, StrDict &dict, StrDict *missing = nullptr);

    // Splitting into words and lines. The words are written, each followed by a NUL, into tmp,
    // which is sized first so that the pointers in vec stay valid while tmp is left alone.
    // Each returns the number of words or lines stored, at most maxVec.
    static int Words(StrBuf &tmp, const char *buf, char *vec[], int maxVec);
    static int Words(StrBuf &tmp, const char *buf, char *vec[], int maxVec, char sep);
    static int WordsQ(StrBuf *tmp, StrRef buf, char *vec[], int maxVec, Error *e);
    static int Lines(StrBuf *buf, char *vec[], int maxVec);

    // Case and editing.
    static void Lower(StrBuf &o);
    static void Upper(StrBuf &o);
    static void Caps(StrBuf &o);
    static void Indent(StrBuf &o, const StrPtr &buf);
    static void Sub(StrPtr &string, char target, char replacement);
    static void Replace(StrBuf &o, const StrPtr &i, const StrPtr &find, const StrPtr &repl);
    static void ReplaceWild(StrBuf &o, const StrPtr &i);
    static void StripNewline(StrBuf &o);
    static void LFtoCRLF(const StrBuf *in, StrBuf *out);
    static void Dump(const StrPtr &o);

    // Message-format rewriting: an index added to every variable name; quoted literals unwrapped.
    static void AddIndex(StrBuf &o, const StrPtr &format, int index);
    static void RmUniquote(StrBuf &o, const StrPtr &format);

    // Reports the first reason the text is not an acceptable identifier (flag bits select what
    // is allowed; 0x01 also turns spaces into underscores in place).
    static void CheckStr(const StrPtr *text, int flags, Error *e);

    // Packed values, little-endian whatever the host. Readers advance the cursor past what
    // they took and never fail: short data gives zeros and empty strings.
    static void PackInt(StrBuf &o, int v);
    static void PackInt64(StrBuf &o, long long v);
    static void PackIntV(StrBuf &o, long long v);
    static void PackIntA(StrBuf &o, int v);
    static void PackChar(StrBuf &o, const char *c, int len);
    static void PackOctet(StrBuf &o, const StrPtr &s);
    static void PackString(StrBuf &o, const StrPtr &s);
    static void PackStringA(StrBuf &o, const StrPtr &s);

    static int UnpackInt(StrRef &o);
    static long long UnpackInt64(StrRef &o);
    static long long UnpackIntV(StrRef &o);
    static int UnpackIntA(StrRef &o);
    static int UnpackChar(StrRef &o, char *c, int length);
    static void UnpackOctet(StrRef &o, const StrPtr &s);
    static void UnpackString(StrRef &o, StrBuf &s);
    static void UnpackString(StrRef &o, StrRef &s);
    static void UnpackStringA(StrRef &o, StrBuf &s);
    static void UnpackStringA(StrRef &o, StrRef &s);

    // Hexadecimal: two digits per byte, high nibble first. The readers accept either case and
    // return -1 (having read nothing past the text) when a character is not a digit, else 0.
    static void OtoX(const StrPtr &bytes, StrBuf &out);
    static void OtoX(const unsigned char *bytes, unsigned len, StrBuf &out);
    static void OtoXlower(const StrPtr &bytes, StrBuf &out);
    static void OtoXlower(const unsigned char *bytes, unsigned len, StrBuf &out);
    static char OtoXlower(unsigned char nibble);
    static int XtoO(const StrPtr &hex, StrBuf &out);
    static int XtoO(const char *hex, unsigned char *out, int n);
    static int IsDigest(const StrPtr &s);
    static int IsSha1(const StrPtr &s);

    // Base64 of RFC 4648 without padding. Base64toO decodes exactly n bytes; it returns -1 when
    // the text ends early or holds a character outside the alphabet, else 0.
    static unsigned Base64Len(unsigned n);
    static void OtoBase64(const unsigned char *bytes, unsigned n, StrBuf &out);
    static int Base64toO(const char *text, unsigned char *out, int n);

    // Percent escapes of wildcards and non-printable bytes.
    static void WildToStr(const StrPtr &in, StrBuf &out, const char *chars = "@#%*");
    static void StrToWild(const StrPtr &in, StrBuf &out, const char *chars = "@#%*");
    static void WildCompat(const StrPtr &in, StrBuf &out);
    static void MaskNonPrintable(const StrPtr &in, StrBuf &out);
    static void EncodeNonPrintable(const StrPtr &in, StrBuf &out, int percent = 0, int all = 0);
    static void DecodeNonPrintable(const StrPtr &in, StrBuf &out);

    // Characters of the current charset (GlobalCharSet).
    static int CharCnt(const StrPtr &s);
    static void CharCopy(const StrPtr &in, StrBuf &out, int n);
    static int SafeLen(const StrPtr &s);
    static void ScrunchArgs(StrBuf &out, int argc, StrPtr *argv, int width, int delimiter = ' ',
                            const char *escapes = nullptr);

    // Depot paths ("//depot/...").
    static void GetDepotName(const char *text, StrBuf &out);
    static void GetDepotFileExtension(const StrBuf &path, StrBuf &ext);
    static int StreamNameInPath(const char *text, int depth, StrBuf &out);
    static void CommonPath(StrBuf &common, int &flag, const StrPtr &path);

    // Bucket hashes; n is at least 1.
    static int HashStringToBucket(const StrPtr &s, int n);
    static int PartitionBucketSum(const StrPtr &s, int n);
    static int PartitionBucketSumOnSignedCharPlatform(const StrPtr &s, int n);
    static int PartitionBucketSumOnUnsignedCharPlatform(const StrPtr &s, int n);
};
