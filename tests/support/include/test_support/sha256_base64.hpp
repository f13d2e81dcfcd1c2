#pragma once
// The SHA-256 of some bytes in standard Base64, as a content security policy names a script.
// Header-only: for test targets that link OpenSSL::Crypto.

#include <cstddef>
#include <string>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace test_support {

inline std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace test_support
