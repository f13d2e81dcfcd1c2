/*
 * Checks an RFC 3161 timestamp carried in a COSE_Sign1 unprotected header and logs its codes.
 * check_timestamp prefers sigTst2 over sigTst and takes the bytes of the single token. It parses
 * them as a TimeStampResp or as a bare PKCS7 token, recomputes the message imprint over a
 * CounterSignature structure and verifies the token's signature. It then checks the TSA
 * certificate's validity at the token time and, for claim version 2 and up, its chain and
 * time-stamping key usage. Each failing step logs an informational code and returns an outcome
 * without a time.
 */
#include "timestamp.hpp"

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>

#include "asset_hash.hpp"

namespace c2pa {
namespace {

using TokenPtr = std::unique_ptr<PKCS7, ossl::Deleter<PKCS7_free>>;

// The one token of {tstTokens: [{val: bstr}]}.
const cbor::Value* token_bytes(const cbor::Value& header) {
    const cbor::Value* tokens = header.find("tstTokens");
    // Exactly one token is accepted. An empty array, two or more tokens, or a missing val all give
    // null, which the caller logs as malformed.
    if (!tokens || !tokens->is_array() || tokens->items.size() != 1) return nullptr;
    const cbor::Value* val = tokens->items.front().find("val");
    return val && val->is_bytes() ? val : nullptr;
}

// `val` is a whole TimeStampResp; a bare token is accepted too.
TokenPtr read_token(const Bytes& der) {
    const unsigned char* p = der.data();
    ossl::TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
    if (response && TS_RESP_get_token(response.get())) {
        PKCS7* token = TS_RESP_get_token(response.get());
        // The token belongs to the response, which is freed when response leaves scope, so a
        // duplicate is returned.
        return TokenPtr(PKCS7_dup(token));
    }
    // d2i_TS_RESP moved p forward on its attempt, so the bare-token parse must start again from
    // the first byte.
    p = der.data();
    return TokenPtr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

std::optional<std::time_t> to_time(const ASN1_GENERALIZEDTIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    // timegm reads the broken-down time as UTC, matching the GeneralizedTime value; mktime would
    // apply the local zone instead.
    return timegm(&tm);
}

// The token's signature over its TSTInfo, checked with the certificate the token carries.
bool token_signature_valid(PKCS7* token) {
    // Only the token's signature over its content is checked here. NOVERIFY and NOCHAIN skip chain
    // building, because the TSA chain is judged against the anchors later in check_timestamp.
    return PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_NOCHAIN) == 1;
}

Certificates token_certificates(PKCS7* token) {
    Certificates out;
    // An unsigned token, or one that carries no certificates, gives an empty list, which the
    // caller logs as malformed.
    if (!PKCS7_type_is_signed(token) || !token->d.sign || !token->d.sign->cert) return out;
    STACK_OF(X509)* certs = token->d.sign->cert;
    // The signer first, then the rest.
    STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
    if (signers && sk_X509_num(signers) > 0) {
        X509* signer = sk_X509_value(signers, 0);
        // Every X509 placed in out gets its own reference, because the stack entries still belong
        // to the token.
        X509_up_ref(signer);
        out.emplace_back(signer);
    }
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* c = sk_X509_value(certs, i);
        // Skips the signer's copy in the certificate stack, so the signer appears once and stays
        // first.
        if (!out.empty() && X509_cmp(c, out.front().get()) == 0) continue;
        X509_up_ref(c);
        out.emplace_back(c);
    }
    // Frees only the stack returned by PKCS7_get0_signers; its certificates stay referenced by the
    // token and by out.
    sk_X509_free(signers);
    return out;
}

}  // namespace

std::string rfc3339(std::time_t time) {
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[40];
    // Always formats in UTC with a fixed +00:00 offset. For example, time 0 gives
    // 1970-01-01T00:00:00+00:00.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return text;
}

TimestampOutcome check_timestamp(const CoseSign1& sign1, ByteView claim, int claim_version,
                                 const Certificates& anchors, const std::string& url, StatusLog& log) {
    const cbor::Value* v2 = sign1.unprotected.find("sigTst2");
    const cbor::Value* v1 = sign1.unprotected.find("sigTst");
    // A signature without either header logs nothing, and the outcome has no time.
    if (!v1 && !v2) return {};
    const cbor::Value* val = token_bytes(v2 ? *v2 : *v1);
    TokenPtr token = val ? read_token(val->bytes) : nullptr;
    TS_TST_INFO* info = token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr;
    std::unique_ptr<TS_TST_INFO, ossl::Deleter<TS_TST_INFO_free>> info_owner(info);
    if (!info) {
        log.info("timeStamp.malformed", url, "timestamp could not be parsed");
        return {};
    }

    // The imprint covers ["CounterSignature", protected, h'', payload]: the claim for sigTst, the
    // encoded signature byte string for sigTst2.
    Bytes payload;
    // For sigTst2 the payload is the signature encoded as a CBOR byte string, header included, not
    // the raw signature bytes.
    if (v2) cbor::append_bytes(payload, sign1.signature);
    else payload.assign(claim.begin(), claim.end());
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    const ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(imprint);
    // An imprint algorithm OpenSSL does not know leaves expected empty, which the next test treats
    // as a mismatch.
    Bytes expected = md ? hash_bytes(md, signature_structure("CounterSignature", sign1.protected_bytes, payload)) : Bytes{};
    if (expected.empty() || expected != Bytes(digest->data, digest->data + digest->length) ||
        !token_signature_valid(token.get())) {
        log.info("timeStamp.mismatch", url, "timestamp did not match signed data");
        return {};
    }
    auto time = to_time(TS_TST_INFO_get_time(info));
    Certificates tsa = token_certificates(token.get());
    if (!time || tsa.empty()) {
        log.info("timeStamp.malformed", url, "timestamp could not be parsed");
        return {};
    }
    time_t at = *time;
    // The token time must lie within the TSA certificate's notBefore and notAfter. X509_cmp_time
    // returns a positive value when the bound lies after at.
    if (X509_cmp_time(X509_get0_notBefore(tsa.front().get()), &at) > 0 ||
        X509_cmp_time(X509_get0_notAfter(tsa.front().get()), &at) < 0) {
        log.info("timeStamp.outsideValidity", url, "timestamp certificate outside of validity");
        return {};
    }
    log.success("timeStamp.validated", url, "timestamp message digest matched");
    // Old (v1) claims predate timestamp trust; newer ones need a TSA chain to the anchors.
    if (claim_version >= 2 && !(chain_is_trusted(tsa, anchors, *time) && has_extended_key_usage(tsa.front().get(), NID_time_stamp))) {
        log.info("timeStamp.untrusted", url, "timestamp certificate untrusted");
        return {};
    }
    log.success("timeStamp.trusted", url, "timestamp cert trusted");
    return {*time};
}

}  // namespace c2pa
