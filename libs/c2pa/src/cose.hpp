#pragma once
// COSE_Sign1 (RFC 9052) as C2PA uses it: a detached payload (the claim), the algorithm in the
// protected header and the signer's certificates in `x5chain`.

#include <optional>
#include <string_view>
#include <vector>

#include "cbor.hpp"
#include <openssl/evp.h>

namespace c2pa {

enum class SigningAlg { es256, es384, es512, ps256, ps384, ps512, ed25519 };

std::string_view alg_name(SigningAlg alg);  // "Es256", "Ps256", "Ed25519", ...

struct CoseSign1 {
    Bytes protected_bytes;  // exactly as stored: the signature covers these bytes
    cbor::Value protected_header;
    cbor::Value unprotected;
    Bytes signature;
};

common::Result<CoseSign1> parse_cose_sign1(ByteView data);

std::optional<SigningAlg> signing_alg(const CoseSign1& sign1);

// The DER certificates of `x5chain`, leaf first, from the protected header or else the unprotected one.
common::Result<std::vector<Bytes>> certificate_chain(const CoseSign1& sign1);

// ["Signature1", protected, h'', payload] and ["CounterSignature", protected, h'', payload], CBOR-encoded.
Bytes signature_structure(std::string_view context, ByteView protected_bytes, ByteView payload);

// An ECDSA signature given in DER instead of IEEE P1363 r||s.
bool is_der_ecdsa_signature(ByteView signature);

// Verifies a raw signature over `message` with the key; false for any mismatch, wrong key type
// or malformed signature.
bool verify_raw_signature(SigningAlg alg, EVP_PKEY* key, ByteView message, ByteView signature);

}  // namespace c2pa
