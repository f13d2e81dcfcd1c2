/*
 * Checks signer certificates with OpenSSL. It parses DER and PEM into owned X509 handles, tests a
 * leaf against the C2PA signer profile, verifies a chain against trust anchors, and reads subject,
 * serial and EKU fields for display. check_signer_profile runs the helpers below in a fixed order
 * and returns at the first failure, so that order decides which result a certificate with several
 * problems gets.
 */
#include "certificates.hpp"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>

namespace c2pa {
namespace {

// Matched against the dotted text of each EKU entry rather than a NID.
constexpr std::string_view claim_signing_eku = "1.3.6.1.4.1.62558.2.1";
constexpr std::string_view ms_c2pa_eku = "1.3.6.1.4.1.311.76.59.1.9";

// Accepts only these algorithms for the issuer's signature on the certificate: ECDSA, RSA PKCS#1
// v1.5 or RSA-PSS with SHA-256/384/512, and Ed25519. Every other NID is refused.
bool allowed_signature_algorithm(const X509* cert) {
    switch (X509_get_signature_nid(cert)) {
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_rsassaPss:
    case NID_ED25519: return true;
    }
    return false;
}

// EC keys pass only on P-256, P-384 or P-521, under either the OpenSSL or the NIST curve name. RSA
// and RSA-PSS keys need at least 2048 bits, and Ed25519 passes. Any other key type, or a key that
// cannot be read, fails.
bool allowed_key(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) return false;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC: {
        char curve[64] = {};
        size_t length = 0;
        if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) != 1) return false;
        std::string_view name(curve, length);
        return name == "prime256v1" || name == "P-256" || name == "secp384r1" || name == "P-384" ||
               name == "secp521r1" || name == "P-521";
    }
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS: return EVP_PKEY_get_bits(key) >= 2048;
    case EVP_PKEY_ED25519: return true;
    }
    return false;
}

// anyExtendedKeyUsage refuses the certificate. Time stamping and OCSP signing exclude each other
// and every other purpose. Otherwise at least one of email protection or the two C2PA OIDs must
// appear. For example, {emailProtection, serverAuth} passes, {timeStamping, emailProtection}
// fails, and {serverAuth} alone fails.
bool extended_key_usage_allowed(X509* cert) {
    ossl::EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    if (!eku) return false;  // a signer must name its purpose
    bool any_allowed = false, time_stamping = false, ocsp_signing = false, others = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
        const ASN1_OBJECT* oid = sk_ASN1_OBJECT_value(eku.get(), i);
        const int nid = OBJ_obj2nid(oid);
        char text[80] = {};
        OBJ_obj2txt(text, sizeof text, oid, 1);
        const std::string_view dotted(text);
        if (nid == NID_anyExtendedKeyUsage) return false;
        if (nid == NID_time_stamp) time_stamping = any_allowed = true;
        else if (nid == NID_OCSP_sign) ocsp_signing = any_allowed = true;
        else {
            others = true;
            if (nid == NID_email_protect || dotted == claim_signing_eku || dotted == ms_c2pa_eku) any_allowed = true;
        }
    }
    if (time_stamping && ocsp_signing) return false;
    if ((time_stamping || ocsp_signing) && others) return false;
    return any_allowed;
}

bool is_ca(X509* cert) { return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0; }

bool has_digital_signature_usage(X509* cert) {
    if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE)) return false;
    return (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;
}

// True when `at` lies within notBefore to notAfter, both ends included.
bool valid_at(X509* cert, std::time_t at) {
    time_t t = at;
    return X509_cmp_time(X509_get0_notBefore(cert), &t) <= 0 && X509_cmp_time(X509_get0_notAfter(cert), &t) >= 0;
}

}  // namespace

// Each DER blob must be exactly one certificate. Trailing bytes, or any blob that fails to parse,
// fail the whole list. Input order is kept, so the leaf stays first.
common::Result<Certificates> parse_certificates(const std::vector<Bytes>& der) {
    Certificates out;
    for (const Bytes& bytes : der) {
        const unsigned char* p = bytes.data();
        ossl::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
        if (!cert || p != bytes.data() + bytes.size()) return common::Error("certificate could not be parsed");
        out.push_back(std::move(cert));
    }
    return out;
}

Certificates parse_pem_certificates(std::string_view pem) {
    std::string text;
    text.reserve(pem.size());
    // Turns the two characters backslash and n into a real line break; every other character is
    // copied as is.
    for (std::size_t i = 0; i < pem.size(); ++i) {
        if (pem[i] == '\\' && i + 1 < pem.size() && pem[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += pem[i];
        }
    }
    Certificates out;
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    // Each BEGIN marker is paired with the next END after it. The search then resumes one byte
    // past that BEGIN. A BEGIN with no later END stops the scan.
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        // A newline is appended after END. A block OpenSSL cannot read is skipped without
        // affecting the other blocks.
        std::string block = text.substr(at, stop + end.size() - at) + "\n";
        ossl::BioPtr bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
        if (!bio) break;
        if (ossl::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)); cert)
            out.push_back(std::move(cert));
    }
    return out;
}

ProfileCheck check_signer_profile(X509* leaf, std::time_t at) {
    // X509_get_version is zero-based, so 2 means version 3.
    if (X509_get_version(leaf) != 2) return ProfileCheck::invalid;  // X.509 v3
    // Validity is tested before the other rules, so an expired certificate that also breaks the
    // profile reports expired.
    if (!valid_at(leaf, at)) return ProfileCheck::expired;
    if (!allowed_signature_algorithm(leaf) || !allowed_key(leaf)) return ProfileCheck::invalid;
    const ASN1_BIT_STRING *issuer_uid = nullptr, *subject_uid = nullptr;
    X509_get0_uids(leaf, &issuer_uid, &subject_uid);
    if (issuer_uid || subject_uid) return ProfileCheck::invalid;
    if (X509_get_extension_flags(leaf) & EXFLAG_INVALID) return ProfileCheck::invalid;
    if (is_ca(leaf)) return ProfileCheck::invalid;  // a signer is an end entity
    if (!has_digital_signature_usage(leaf)) return ProfileCheck::invalid;
    if (!extended_key_usage_allowed(leaf)) return ProfileCheck::invalid;
    return ProfileCheck::ok;
}

// A new store and context are built on every call. The anchors are trusted, chain[1..] are
// untrusted helpers, and chain[0] is the certificate verified.
bool chain_is_trusted(const Certificates& chain, const Certificates& anchors, std::optional<std::time_t> at) {
    if (chain.empty() || anchors.empty()) return false;
    ossl::StorePtr store(X509_STORE_new());
    ossl::X509StackPtr untrusted(sk_X509_new_null());
    ossl::StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx) return false;
    for (const auto& anchor : anchors)
        if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) return false;
    // Each pushed intermediate gets its own reference from X509_up_ref. If the push fails, that
    // reference is given back with X509_free.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (X509_up_ref(chain[i].get()) != 1) return false;
        if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) {
            X509_free(chain[i].get());
            return false;
        }
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), untrusted.get()) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // PARTIAL_CHAIN lets verification end at any certificate in the store, even an intermediate or
    // the leaf, instead of needing a self-signed root.
    unsigned long flags = X509_V_FLAG_X509_STRICT | X509_V_FLAG_PARTIAL_CHAIN;
    if (at) X509_VERIFY_PARAM_set_time(param, *at);
    else flags |= X509_V_FLAG_NO_CHECK_TIME;
    X509_VERIFY_PARAM_set_flags(param, flags);
    return X509_verify_cert(ctx.get()) == 1;
}

// Visits every subject entry with this NID and keeps the last one that converts to UTF-8. Entries
// that fail conversion are skipped; nullopt means none converted.
std::optional<std::string> last_subject_entry(X509* cert, int nid) {
    const X509_NAME* name = X509_get_subject_name(cert);
    std::optional<std::string> found;
    for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(name, nid, i)) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0) continue;
        found = std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
    }
    return found;
}

// Returns an empty string when the serial cannot be converted.
std::string serial_number_decimal(X509* cert) {
    ossl::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!serial) return {};
    char* text = BN_bn2dec(serial.get());
    if (!text) return {};
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// Unlike extended_key_usage_allowed, only the NID is compared here, and a certificate without the
// extension just yields false.
bool has_extended_key_usage(X509* cert, int nid) {
    ossl::EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    if (!eku) return false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i)
        if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)) == nid) return true;
    return false;
}

}  // namespace c2pa
