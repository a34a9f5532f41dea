// Digester's shared operations: the hexadecimal finishes, the buffer form of Simple, the factory
// and the name look-up. Lean on the digest table.
#include "support/digester.h"

#include "msgs/msgsupp.h"
#include "support/blake3private.h"
#include "support/digestcontext.h"
#include "support/digesttable.h"
#include "support/error.h"
#include "support/openssldigester.h"
#include "support/strops.h"
#include "support/strref.h"

// Builds the convenience calls on what each digest class implements: the hexadecimal forms run
// FinalBinary into a scratch buffer and convert that, and the buffer form of Simple makes room for
// the raw overload. Create and Lookup pick the algorithm by number and by name.
void Digester::Final(StrBuf &out)
{
    StrBuf raw;
    FinalBinary(raw);
    out.Clear();
    StrOps::OtoX(raw.UText(), static_cast<unsigned>(raw.Length()), out);
}

void Digester::FinalLower(StrBuf &out)
{
    StrBuf raw;
    FinalBinary(raw);
    out.Clear();
    StrOps::OtoXlower(raw.UText(), static_cast<unsigned>(raw.Length()), out);
}

int Digester::Simple(const StrPtr &data, StrBuf &out)
{
    out.Clear();
    int n = Length();
    unsigned char *room = reinterpret_cast<unsigned char *>(out.AppendRoom(n));
    int got =
        Simple(data.Text(), static_cast<unsigned>(data.Length()), room, static_cast<unsigned>(n));
    out.NulTerminate();
    return got;
}

Digester *Digester::Create(DigestAlg alg, unsigned short, Error *)
{
    if (alg == DIGEST_BLAKE3)
        return new Blake3Private;
    // Relies on these enum numbers being contiguous.
    if (alg >= DIGEST_MD5 && alg <= DIGEST_SHA3_512)
        return new OpenSSLDigester(alg);
    return nullptr;
}

DigestAlg Digester::Lookup(const StrPtr &name, DigestAlg def, int weakFlags, Error *e)
{
    if (!name.Length())
        return def;
    for (int alg = DIGEST_MD5; alg < mdtableSize; alg++) {
        // CCompare gives nonzero for a different name, so the loop moves on.
        if (name.CCompare(StrRef(mdtable[alg].name)))
            continue;
        // A weak algorithm is only reported; it is still returned.
        if (e && (mdtable[alg].weak & weakFlags))
            e->Set(MsgSupp::DigestAlgWeak) << mdtable[alg].name;
        return DigestAlg(alg);
    }
    // The default may lie outside the table, so it is checked before being used as an index.
    const char *defName = def >= 0 && def < mdtableSize ? mdtable[def].name : "none";
    if (e)
        e->Set(MsgSupp::DigestAlgNotFound) << name << defName;
    return def;
}

// Needs a non-null e; DigestContext::Start checks before calling.
void DigestInitFailed(Error *e, const char *algo)
{
    e->Set(MsgSupp::DigestInitFailed) << algo;
}
