/*
 * Checks a claim's COSE_Sign1 signature in a fixed order: structure, algorithm, timestamp, EC
 * encoding, certificate chain, signer profile, trust, and last the signature over the claim,
 * logging each outcome. describe_signature reads the same signer fields without any check.
 */
#include "signature_check.hpp"

#include <openssl/objects.h>

#include "cose.hpp"
#include "timestamp.hpp"

namespace c2pa {
namespace {

// The issuer is the last organization name in the leaf's subject; the time is set only when the
// timestamp gave one.
SignatureInfo describe_signer(SigningAlg alg, X509* leaf, const TimestampOutcome& timestamp) {
    SignatureInfo info;
    info.alg = std::string(alg_name(alg));
    info.issuer = last_subject_entry(leaf, NID_organizationName);
    info.common_name = last_subject_entry(leaf, NID_commonName);
    info.cert_serial_number = serial_number_decimal(leaf);
    if (timestamp.time) info.time = rfc3339(*timestamp.time);
    return info;
}

}  // namespace

std::optional<SignatureInfo> describe_signature(ByteView cose) {
    auto sign1 = parse_cose_sign1(cose);
    auto alg = sign1 ? signing_alg(*sign1) : std::nullopt;
    auto der = sign1 ? certificate_chain(*sign1) : common::Result<std::vector<Bytes>>(common::Error("no signature"));
    auto chain = der ? parse_certificates(*der) : common::Result<Certificates>(der.error());
    if (!alg || !chain) return std::nullopt;
    // The first certificate of the chain is taken as the signer, and the empty timestamp leaves
    // the time unset.
    return describe_signer(*alg, chain->front().get(), {});
}

std::optional<SignatureInfo> check_claim_signature(const SignatureCheckInput& in, StatusLog& log) {
    auto sign1 = parse_cose_sign1(in.cose);
    if (!sign1) {
        log.failure("claimSignature.mismatch", in.url, sign1.error().joined());
        return std::nullopt;
    }
    auto alg = signing_alg(*sign1);
    if (!alg) {
        log.failure("algorithm.unsupported", in.url, "unsupported or missing Cose algorithm");
        return std::nullopt;
    }
    // The timestamp is checked first, because its time is used for the profile and trust checks
    // below.
    TimestampOutcome timestamp = check_timestamp(*sign1, in.claim, in.claim_version, *in.anchors, in.url, log);

    const bool ecdsa = *alg == SigningAlg::es256 || *alg == SigningAlg::es384 || *alg == SigningAlg::es512;
    // An ECDSA signature in DER form is rejected; only the raw r|s form is verified.
    if (ecdsa && is_der_ecdsa_signature(sign1->signature)) {
        log.failure("signingCredential.invalid", in.url, "EC signature should be in P1363 r|s format");
        return std::nullopt;
    }
    auto der = certificate_chain(*sign1);
    auto chain = der ? parse_certificates(*der) : common::Result<Certificates>(der.error());
    if (!chain) {
        log.failure("signingCredential.invalid", in.url, chain.error().joined());
        return std::nullopt;
    }
    X509* leaf = chain->front().get();
    SignatureInfo info = describe_signer(*alg, leaf, timestamp);

    // The certificate is judged at the timestamp's time when there is one, otherwise at the
    // current time.
    switch (check_signer_profile(leaf, timestamp.time.value_or(in.now))) {
    case ProfileCheck::invalid:
        log.failure("signingCredential.invalid", in.url, "signing certificate does not meet the C2PA profile");
        // The signer description is still returned after a credential failure, so the signer can
        // be shown.
        return info;
    case ProfileCheck::expired:
        log.failure("signingCredential.expired", in.url, "certificate expired");
        return info;
    case ProfileCheck::ok: break;
    }
    // An untrusted chain is logged, but the signature is still verified.
    if (chain_is_trusted(*chain, *in.anchors, timestamp.time))
        log.success("signingCredential.trusted", in.url, "signing certificate trusted");
    else
        log.failure("signingCredential.untrusted", in.url, "signing certificate untrusted");

    // The signed bytes are the COSE Sig_structure over the protected header, with the claim as the
    // detached payload.
    Bytes tbs = signature_structure("Signature1", sign1->protected_bytes, in.claim);
    if (!verify_raw_signature(*alg, X509_get0_pubkey(leaf), tbs, sign1->signature)) {
        log.failure("claimSignature.mismatch", in.url, "claim signature is not valid");
        return info;
    }
    log.success("claimSignature.insideValidity", in.url, "claim signature valid");
    log.success("claimSignature.validated", in.url, "claim signature valid");
    return info;
}

}  // namespace c2pa
