// StrOps: static string utilities over StrPtr and StrBuf texts (support/strbuf.h).
// The expanders substitute named variables of a StrDict into a text.
#pragma once

class StrBuf;
class StrDict;
class StrPtr;

class StrOps
{
public:
    // Message formats: %name% (unset gives nothing), %% a percent sign, %'text'% a literal, and
    // [pre%name%post|alt], which gives pre, value and post when the value is set and not empty,
    // else alt. Appends to out.
    static void Expand2(StrBuf &out, const StrPtr &format, StrDict &dict);

    // Plain %name% substitution: %% gives %, unknown names stay as written (and are set, empty,
    // in missing when given). Appends to out.
    static void Expand(StrBuf &out, const StrPtr &text, StrDict &dict, StrDict *missing = nullptr);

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
