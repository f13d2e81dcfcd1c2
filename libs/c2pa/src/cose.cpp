/*
 * Reads a tagged COSE_Sign1 signature and verifies it with OpenSSL. parse_cose_sign1 checks the
 * four-element array and decodes the protected header. signing_alg and certificate_chain then read
 * the algorithm and x5chain from the parsed headers. signature_structure rebuilds the covered
 * bytes from the raw protected header and the payload, and verify_raw_signature checks the
 * signature over them with a public key.
 */
#include "cose.hpp"

#include <openssl/rsa.h>

#include "openssl_types.hpp"

namespace c2pa {
namespace {

// Integer labels from COSE: the COSE_Sign1 tag, and the alg and x5chain header parameters.
constexpr std::uint64_t cose_sign1_tag = 18;
constexpr std::int64_t header_alg = 1;
constexpr std::int64_t header_x5chain = 33;

// The integer label is tried before the text label "x5chain".
const cbor::Value* find_x5chain(const cbor::Value& header) {
    if (const auto* v = header.find_int(header_x5chain)) return v;
    return header.find("x5chain");
}

// Ed25519 gets no digest, since OpenSSL's one-shot EdDSA verify takes a null digest.
const EVP_MD* digest_for(SigningAlg alg) {
    switch (alg) {
    case SigningAlg::es256:
    case SigningAlg::ps256: return EVP_sha256();
    case SigningAlg::es384:
    case SigningAlg::ps384: return EVP_sha384();
    case SigningAlg::es512:
    case SigningAlg::ps512: return EVP_sha512();
    case SigningAlg::ed25519: return nullptr;
    }
    return nullptr;
}

// IEEE P1363 r||s to the DER form OpenSSL verifies.
std::optional<Bytes> p1363_to_der(ByteView signature) {
    // r and s take equal halves, so an empty or odd-length signature cannot be split.
    if (signature.empty() || signature.size() % 2 != 0) return std::nullopt;
    const int half = static_cast<int>(signature.size() / 2);
    ossl::BignumPtr r(BN_bin2bn(signature.data(), half, nullptr));
    ossl::BignumPtr s(BN_bin2bn(signature.data() + half, half, nullptr));
    ossl::EcdsaSigPtr sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership of r and s only on success, so they are released from their
    // holders only after it returns 1.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
    (void)r.release();
    (void)s.release();
    // The first call, with no output buffer, only measures the DER length. The second writes into
    // a buffer of that size.
    int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) return std::nullopt;
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(sig.get(), &out);
    return der;
}

// Bytes per coordinate, rounded up. A P-521 key gives (521 + 7) / 8 = 66, so its r||s signature
// must be 132 bytes; P-256 gives 32 and 64.
std::size_t ec_field_bytes(EVP_PKEY* key) {
    return static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
}

}  // namespace

std::string_view alg_name(SigningAlg alg) {
    switch (alg) {
    case SigningAlg::es256: return "Es256";
    case SigningAlg::es384: return "Es384";
    case SigningAlg::es512: return "Es512";
    case SigningAlg::ps256: return "Ps256";
    case SigningAlg::ps384: return "Ps384";
    case SigningAlg::ps512: return "Ps512";
    case SigningAlg::ed25519: return "Ed25519";
    }
    return "";
}

common::Result<CoseSign1> parse_cose_sign1(ByteView data) {
    auto decoded = cbor::decode(data);
    if (!decoded) return decoded.error().context("could not deserialize signature");
    const cbor::Value& tagged = *decoded;
    if (!tagged.is(cbor::Value::Type::tag) || tagged.number != cose_sign1_tag)
        return common::Error("could not deserialize signature: not a tagged COSE_Sign1");
    const cbor::Value& array = tagged.items.front();
    if (!array.is_array() || array.items.size() != 4) return common::Error("could not deserialize signature");
    const auto& [protected_bytes, unprotected, payload, signature] =
        std::tie(array.items[0], array.items[1], array.items[2], array.items[3]);
    if (!protected_bytes.is_bytes() || !unprotected.is_map() || !signature.is_bytes() ||
        !(payload.is_null_like() || payload.is_bytes()))
        return common::Error("could not deserialize signature");
    CoseSign1 out;
    out.protected_bytes = protected_bytes.bytes;
    // An empty protected bstr stands for no protected header and becomes an empty map, so later
    // lookups simply find nothing.
    if (!out.protected_bytes.empty()) {
        auto header = cbor::decode(out.protected_bytes);
        if (!header || !header->is_map()) return common::Error("could not deserialize signature: protected header");
        out.protected_header = std::move(*header);
    } else {
        out.protected_header.type = cbor::Value::Type::map;
    }
    out.unprotected = unprotected;
    out.signature = signature.bytes;
    return out;
}

std::optional<SigningAlg> signing_alg(const CoseSign1& sign1) {
    const cbor::Value* alg = sign1.protected_header.find_int(header_alg);
    if (!alg) return std::nullopt;
    // A missing or non-integer alg becomes 0, which matches no case and yields nullopt.
    switch (alg->as_int().value_or(0)) {
    case -7: return SigningAlg::es256;
    case -35: return SigningAlg::es384;
    case -36: return SigningAlg::es512;
    case -37: return SigningAlg::ps256;
    case -38: return SigningAlg::ps384;
    case -39: return SigningAlg::ps512;
    case -8: return SigningAlg::ed25519;
    }
    return std::nullopt;
}

common::Result<std::vector<Bytes>> certificate_chain(const CoseSign1& sign1) {
    const cbor::Value* in_protected = find_x5chain(sign1.protected_header);
    const cbor::Value* in_unprotected = find_x5chain(sign1.unprotected);
    // A chain found in both headers is refused rather than one being chosen.
    if (in_protected && in_unprotected) return common::Error("x5chain present in both headers");
    const cbor::Value* chain = in_protected ? in_protected : in_unprotected;
    if (!chain) return common::Error("x5chain missing");
    std::vector<Bytes> out;
    // A single bstr is one certificate, and an array lists them in order. Any other type, or an
    // empty array, ends as "x5chain missing".
    if (chain->is_bytes()) {
        out.push_back(chain->bytes);
    } else if (chain->is_array()) {
        for (const auto& item : chain->items) {
            if (!item.is_bytes()) return common::Error("x5chain holds a value that is not a certificate");
            out.push_back(item.bytes);
        }
    }
    if (out.empty()) return common::Error("x5chain missing");
    return out;
}

// Builds the four-element Sig_structure: the context text, the protected header exactly as
// encoded, an empty external_aad, and the payload.
Bytes signature_structure(std::string_view context, ByteView protected_bytes, ByteView payload) {
    Bytes out;
    // Major type 4 is an array; the argument 4 is its item count.
    cbor::append_header(out, 4, 4);
    cbor::append_text(out, context);
    cbor::append_bytes(out, protected_bytes);
    cbor::append_bytes(out, {});
    cbor::append_bytes(out, payload);
    return out;
}

// True only when the whole input is one DER-encoded ECDSA signature with no trailing bytes.
bool is_der_ecdsa_signature(ByteView signature) {
    const unsigned char* p = signature.data();
    ossl::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size())));
    return sig && p == signature.data() + signature.size();
}

// Checks that the key type suits alg before verifying. ECDSA signatures must be exactly twice the
// field size and are converted to DER; RSA-PSS and Ed25519 signatures are passed on as given.
bool verify_raw_signature(SigningAlg alg, EVP_PKEY* key, ByteView message, ByteView signature) {
    if (!key) return false;
    const int type = EVP_PKEY_get_base_id(key);
    Bytes der;
    ByteView sig = signature;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by the digest context
    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    switch (alg) {
    case SigningAlg::es256:
    case SigningAlg::es384:
    case SigningAlg::es512: {
        if (type != EVP_PKEY_EC || signature.size() != 2 * ec_field_bytes(key)) return false;
        auto converted = p1363_to_der(signature);
        if (!converted) return false;
        der = std::move(*converted);
        sig = der;
        break;
    }
    case SigningAlg::ps256:
    case SigningAlg::ps384:
    case SigningAlg::ps512:
        if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return false;
        break;
    case SigningAlg::ed25519:
        if (type != EVP_PKEY_ED25519) return false;
        break;
    }
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, digest_for(alg), nullptr, key) != 1) return false;
    // PSS uses MGF1 with the same digest and a salt as long as the digest, for example 32 bytes
    // for ps256.
    if (alg == SigningAlg::ps256 || alg == SigningAlg::ps384 || alg == SigningAlg::ps512) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digest_for(alg)) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)
            return false;
    }
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

}  // namespace c2pa
