// NetSslCredentials, the checking half: the verification callback that records a peer chain's
// results by depth, the chain and subject decisions, and the own chain's signing order.
// Leans on OpenSSL's X.509 verification and NetUtils for address texts.
#include <cstring>
#include <mutex>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "msgs/msgos.h"
#include "msgs/msgrpc.h"
#include "net/netsslcredentials.h"
#include "net/netssltrace.h"
#include "net/netutils.h"
#include "support/error.h"

using netssl::OneLine;
using netssl::Traced;

namespace {

// Slot number under which an X509_STORE_CTX carries its NetSslCredentials; -1 until
// SetSSLVerifyCbIdx has registered it.
int ossl_verify_cb_idx = -1;
std::once_flag verifyIdxOnce;

// Separates codes about how a certificate links to its issuers from faults in the certificate
// itself. ValidateChain uses the answer twice: to decide what ignoreChainErrors may drop, and to
// choose the message. For example, 18 (a self-signed leaf) gives true, while 10 (expired) falls to
// the default and gives false.
bool IsChainClass(int code)
{
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:         // 2
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:       // 18
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:         // 19
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: // 20
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:   // 21
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:               // 22
    case X509_V_ERR_INVALID_PURPOSE:                   // 26
    case X509_V_ERR_INVALID_CA:                        // 79
        return true;
    default:
        return false;
    }
}

// Formats the time through a memory BIO. If the BIO can't be made or the print fails, out is left
// as it was, so the caller's label stands with no time after it.
void AppendTime(const ASN1_TIME *t, StrBuf &out)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return;
    if (ASN1_TIME_print(bio, t) == 1) {
        char *data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The data pointer belongs to the BIO, so the text has to be copied before BIO_free.
        if (data && n > 0)
            out.Append(data, static_cast<unsigned>(n));
    }
    BIO_free(bio);
}

// The details of one verification code, for traces and the failure description.
void PrintCertificateError(int code, X509 *cert, StrBuf &out)
{
    StrBuf name;
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        OneLine(cert ? X509_get_issuer_name(cert) : nullptr, name);
        out << "issuer= " << name << "\n";
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        out << "notBefore=";
        if (cert)
            AppendTime(X509_get0_notBefore(cert), out);
        out << "\n";
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        out << "notAfter=";
        if (cert)
            AppendTime(X509_get0_notAfter(cert), out);
        out << "\n";
        break;
    default:
        break;
    }
}

// Writes only at trace level 2 and above, and leaves early below that so the names are not
// formatted for nothing. A null certificate still gets its subject line, marked as missing.
void TraceCert(X509 *cert, int number, const char *label)
{
    if (!Traced(2))
        return;
    StrBuf subject, issuer;
    if (cert) {
        OneLine(X509_get_subject_name(cert), subject);
        OneLine(X509_get_issuer_name(cert), issuer);
    } else {
        subject.Set("<no cert>");
    }
    zvdebug.printf("+ #%d %s: Subject: %s\n", number, label, subject.Text());
    if (cert)
        zvdebug.printf("+ #%d            Issuer:  %s\n", number, issuer.Text());
    if (!cert)
        return;
    // This call builds a new list that must be freed here, and returns null when the certificate
    // has no such extension. The loop tests for that, and GENERAL_NAMES_free accepts null.
    auto *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        // Letters repeat after 26 entries: entry 0 and entry 26 both print as 'a'.
        char letter = static_cast<char>('a' + i % 26);
        if (g->type == GEN_DNS)
            zvdebug.printf("+ #%d/%c %11s : DNS:%.*s\n", number, letter, "",
                           ASN1_STRING_length(g->d.dNSName),
                           reinterpret_cast<const char *>(ASN1_STRING_get0_data(g->d.dNSName)));
        else if (g->type == GEN_IPADD) {
            StrBuf ip;
            int n = ASN1_STRING_length(g->d.iPAddress);
            // Only 4 bytes (IPv4) and 16 bytes (IPv6) can be turned into text; another length is
            // traced with an empty address.
            if (n == 4 || n == 16)
                NetUtils::IpBytesToStr(ASN1_STRING_get0_data(g->d.iPAddress), n == 16, ip);
            zvdebug.printf("+ #%d/%c %11s : IP:%s\n", number, letter, "", ip.Text());
        }
    }
    GENERAL_NAMES_free(names);
}

} // namespace

void SetSSLVerifyCbIdx()
{
    // The index is process-wide and each registration would yield a new one, so it is made once
    // even when threads race here. Otherwise a value stored under one index could be looked up
    // under another.
    std::call_once(verifyIdxOnce, [] {
        ossl_verify_cb_idx = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE_CTX, 0, nullptr,
                                                     nullptr, nullptr, nullptr);
    });
}

int GetSSLVerifyCbIdx()
{
    SetSSLVerifyCbIdx();
    return ossl_verify_cb_idx;
}

// OpenSSL calls this during X509_verify_cert. It files the code and certificate with the
// credentials and hands ok back unchanged, so recording never alters OpenSSL's own decision.
int verify_callback(int ok, x509_store_ctx_st *ctx)
{
    auto *creds =
        static_cast<NetSslCredentials *>(X509_STORE_CTX_get_ex_data(ctx, GetSSLVerifyCbIdx()));
    // A context that SetCertificate did not prepare has nothing in the slot; there is then nowhere
    // to record.
    if (!creds)
        return ok;
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    int code = X509_STORE_CTX_get_error(ctx);
    X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
    creds->SetCertValid(depth, code, cert);
    if (Traced(2)) {
        StrBuf line, subject;
        line << "depth=" << depth << " ";
        if (cert) {
            OneLine(X509_get_subject_name(cert), subject);
            line << subject;
        } else {
            line << " <no cert>";
        }
        line << "\n";
        if (!ok)
            line << "verify error:num=" << code << ":" << X509_verify_cert_error_string(code)
                 << "\n";
        PrintCertificateError(code, cert, line);
        if (ok)
            line << "verify return:" << ok << "\n";
        zvdebug.printf("%s", line.Text());
    }
    return ok;
}

// Files one result: the code goes to certValid[depth], the certificate to chain[depth - 1],
// because the leaf at depth 0 is held in certificate instead. With an empty chain, depth 2 first
// pads it to two null entries and then fills chain[1]; chain[0] stays null until depth 1 is
// reported. A second report for a depth replaces the first.
void NetSslCredentials::SetCertValid(int depth, int code, x509_st *cert)
{
    if (!cert || depth < 0)
        return;
    certValid.SetCount(depth + 1);
    certValid[depth] = code; // grows the results as needed, new cells -1
    while (static_cast<int>(chain.size()) < depth)
        chain.push_back(nullptr);
    if (depth >= 1) {
        // The library's chain holds its own references; keep one of ours for as long as we do.
        X509_up_ref(cert);
        // The new reference was taken before this release, so reporting the same certificate twice
        // for one depth cannot free it in between.
        if (chain[depth - 1] && ownCert)
            X509_free(chain[depth - 1]);
        chain[depth - 1] = cert;
        ownCert = true;
    }
}

// Adopts the peer's leaf certificate and, given a store, verifies it while verify_callback fills
// in the results. Here e tells only of a missing certificate, a bad date range or a failed
// fingerprint; what the verification found is reported later by ValidateChain.
void NetSslCredentials::SetCertificate(x509_st *cert, stack_st_X509 *peerChain,
                                       x509_store_st *store, Error *e)
{
    if (!cert) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    // Clears the whole capacity rather than the current count, since SetCertValid sets the count
    // from the last depth reported and codes of an earlier peer may lie beyond it.
    for (int i = 0; i < certValid.Capacity(); ++i)
        certValid[i] = -1;
    ReleaseCredentials(true, true);
    // Our own reference: the connection may drop its copy before the trust check reads ours.
    X509_up_ref(cert);
    certificate = cert;
    ownCert = true;
    ValidateCertDateRange(cert, e);
    if (!e->Test())
        GetFingerprintFromCert(e);
    // On failure the reference taken above is given back and the pointer nulled, so
    // ValidateSubject finds no certificate to look at.
    if (e->Test()) {
        X509_free(certificate);
        certificate = nullptr;
        fingerprint.Clear();
        return;
    }
    // Without a store no verification runs, and the results stay at -1.
    if (!store)
        return;
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    if (ctx && X509_STORE_CTX_init(ctx, store, cert, peerChain) == 1) {
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
        X509_STORE_CTX_set_verify_cb(ctx, verify_callback);
        X509_STORE_CTX_set_flags(ctx, 0);
        // Must be set before X509_verify_cert, which runs the callback; this is how the callback
        // finds the object to record into.
        X509_STORE_CTX_set_ex_data(ctx, GetSSLVerifyCbIdx(), this);
        X509_verify_cert(ctx); // the recorded results decide, not its verdict
    }
    X509_STORE_CTX_free(ctx);
    // Verification can leave entries in the thread's OpenSSL error queue, where a later SSL call's
    // SSL_get_error would take them for its own.
    ERR_clear_error();
}

// Judged from the recorded results, not from the names in the certificate: depth 0 has a result
// and depth 1 has none. Codes of 18 and -1 give true, 0 and 0 give false, and before a
// verification the answer is false.
int NetSslCredentials::IsSelfSigned()
{
    return GetCertValid(0) != -1 && GetCertValid(1) == -1;
}

// Walks the recorded results from the leaf upwards and stops at the first one it reports. An error
// already in e makes it return at once.
void NetSslCredentials::ValidateChain(bool ignoreChainErrors, Error *e)
{
    if (Traced(2))
        zvdebug.printf("NetSslCredentials::ValidateChain checking for verify errors\n");
    if (e->Test())
        return;
    for (int d = 0; !e->Test(); ++d) {
        int code = GetCertValid(d);
        // -1 means no result, which may be a gap or the end. With two chain entries, depth 1 is a
        // gap and is passed over, while depth 3 lies past the last entry and ends the walk.
        if (code == -1) {
            if (static_cast<int>(chain.size()) < d + 1)
                return;
            continue;
        }
        if (code == 0)
            continue;
        X509 *cert = d == 0 ? certificate : GetChain(d - 1);
        if (!cert) {
            if (Traced(1))
                zvdebug.printf("Warning: Skipping NULL X.509 certificate #%d in chain\n", d);
            continue;
        }
        StrBuf description, subject;
        OneLine(X509_get_subject_name(cert), subject);
        description << "depth=" << d << " " << subject << " "
                    << "depth=" << d << " ";
        PrintCertificateError(code, cert, description);
        description << " ";
        TraceCert(cert, d, "cert");
        const char *verifyText = X509_verify_cert_error_string(code);
        // Only chain-class codes can be waived: with ignoreChainErrors set, a 19 at depth 1 is
        // passed over but an expired certificate is still reported.
        if (ignoreChainErrors && IsChainClass(code)) {
            if (Traced(2))
                zvdebug.printf("%s ignoring failure: %s: %s %s\n",
                               "NetSslCredentials::ValidateChain", verifyText, verifyText,
                               description.Text());
            continue;
        }
        // Two messages are set: first the detail with OpenSSL's text, then the one that tells a
        // chain problem from a bad certificate.
        e->Set(MsgOs::Net2) << "NetSslCredentials::ValidateChain X509_verify_cert" << verifyText
                            << verifyText << description;
        e->Set(IsChainClass(code) ? MsgRpc::SslCertBadChain : MsgRpc::SslCertBad);
    }
}

// Accepts the certificate on the first match, trying the common name and then the alternative
// names. Either host or address may be null and is then not compared; with both null, or no
// certificate, it returns without an error.
void NetSslCredentials::ValidateSubject(const StrPtr *host, const StrPtr *address, Error *e)
{
    if (!certificate || (!host && !address))
        return;
    char cn[257] = {};
    // Returns -1 when there is no common name, which skips the comparisons below and leaves the
    // decision to the alternative names. A name over 256 bytes is cut to fit.
    int cnLen = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, cn,
                                          sizeof cn);
    if (Traced(2))
        zvdebug.printf("NetSslCredentials::ValidateSubject checking for subject match\n");
    StrBuf common;
    // A common name with a NUL inside is a forgery attempt, never a match.
    bool cnClean = cnLen >= 0 && static_cast<int>(std::strlen(cn)) == cnLen;
    if (cnLen > 0)
        common.Set(cn);
    if (cnClean && cnLen > 0) {
        if ((host && !StrPtr::CCompare(cn, host->Text())) ||
            (address && !StrPtr::CCompare(cn, address->Text()))) {
            if (Traced(2))
                zvdebug.printf("NetSslCredentials::ValidateSubject matched: CN == %s\n", cn);
            return;
        }
        const char *dot = host ? std::strchr(host->Text(), '.') : nullptr;
        if (cn[0] == '*' && cn[1] == '.' && dot && !std::strcmp(cn + 1, dot)) {
            if (Traced(2))
                zvdebug.printf("NetSslCredentials::ValidateSubject matched: Wildcard CN (%s) == "
                               "%s\n",
                               cn, host->Text());
            return;
        }
    }
    bool matched = false;
    auto *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !matched && !e->Test(); ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_DNS && host) {
            const char *text = reinterpret_cast<const char *>(ASN1_STRING_get0_data(g->d.dNSName));
            int len = ASN1_STRING_length(g->d.dNSName);
            // An ASN.1 string carries its own length and need not end in a NUL, hence the bounded
            // scan. A shorter result means a NUL inside, and the certificate is refused as
            // malformed without trying further names.
            int textLen = static_cast<int>(strnlen(text, len));
            if (len != textLen) {
                if (Traced(1))
                    zvdebug.printf("NetSslCredentials::ValidateSubject SAN length (%d) doesn't "
                                   "match string length (%d)!\n",
                                   len, textLen);
                e->Set(MsgRpc::SslCertMalformed);
                break;
            }
            StrBuf dns;
            dns.Set(text, static_cast<unsigned>(len));
            if (!StrPtr::CCompare(dns.Text(), host->Text())) {
                matched = true;
                if (Traced(2))
                    zvdebug.printf("NetSslCredentials::ValidateSubject matched: SAN == %s\n",
                                   dns.Text());
            }
        } else if (g->type == GEN_IPADD && address) {
            int n = ASN1_STRING_length(g->d.iPAddress);
            if (n != 4 && n != 16) {
                if (Traced(1))
                    zvdebug.printf("NetSslCredentials::ValidateSubject SAN IP length %d\n", n);
                e->Set(MsgRpc::SslCertMalformed);
                break;
            }
            StrBuf ip;
            // The certificate holds raw address bytes while the caller passes text, so the bytes
            // are formatted first and the two texts compared.
            NetUtils::IpBytesToStr(ASN1_STRING_get0_data(g->d.iPAddress), n == 16, ip);
            if (!StrPtr::CCompare(ip.Text(), address->Text())) {
                matched = true;
                if (Traced(2))
                    zvdebug.printf("NetSslCredentials::ValidateSubject matched: SAN == %s\n",
                                   ip.Text());
            }
        }
    }
    GENERAL_NAMES_free(names);
    // A malformed entry has already set its own error, which is not overlaid with a mismatch.
    if (!matched && !e->Test())
        e->Set(MsgRpc::SslCertBadSubject) << common << (host ? host->Text() : "");
}

// Returns true when the order is wrong or own is null, with e set, and false when it holds. It
// compares names only and checks no signature.
bool NetSslCredentials::CheckCertChainOrder(x509_st *own, bool, Error *e)
{
    if (!own) {
        if (Traced(1))
            zvdebug.printf("NetSslCredentials::CheckCertChainOrder : server cert is NULL\n");
        e->Set(MsgRpc::SslCertBadChain);
        return true;
    }
    TraceCert(own, 0, "server cert");
    bool mismatch = false;
    X509 *prev = own;
    for (int i = 0; i < static_cast<int>(chain.size()); ++i) {
        X509 *c = chain[i];
        if (!c) {
            // A null entry does not move prev, so the certificates on either side of the gap are
            // compared with each other.
            if (Traced(1))
                zvdebug.printf("Warning: Skipping NULL X.509 certificate #%d in chain\n", i);
            continue;
        }
        TraceCert(c, i + 1, "chain  cert");
        // Each certificate's issuer must be the subject of the next. At i = 0 this compares own,
        // traced as #0, with chain[0], traced as #1.
        if (X509_NAME_cmp(X509_get_issuer_name(prev), X509_get_subject_name(c)) != 0) {
            StrBuf ps, pi, cs;
            OneLine(X509_get_subject_name(prev), ps);
            OneLine(X509_get_issuer_name(prev), pi);
            OneLine(X509_get_subject_name(c), cs);
            zvdebug.printf("* Incorrect cert chain: cert #%d '%s' was signed by '%s' but the next "
                           "cert was #%d '%s'.\n* Each certificate in the certificate file must "
                           "be signed by the following certificate (if any).\n",
                           i, ps.Text(), pi.Text(), i + 1, cs.Text());
            e->Set(MsgRpc::SslCertBadChain);
            mismatch = true;
        }
        // Moves on even after a mismatch, so one run prints each broken link instead of only the
        // first.
        prev = c;
    }
    return mismatch;
}
