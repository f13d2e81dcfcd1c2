#pragma once
// Test-only signing of WAV files with Content Credentials, with certificates from a test CA
// made in memory: a root, an intermediate and a signer, and an unrelated second root. Lets the
// tests make trusted, untrusted, expired, AI-declared and forged recordings without fixtures.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace c2pa_test {

using Bytes = std::vector<std::uint8_t>;

struct SignerOptions {
    long valid_from_days = -1;  // relative to now
    long valid_to_days = 365;
    bool signer_is_ca = false;
    std::string organization = "Tesmar Test Signer Org";
};

// A certificate chain and the signer's key.
class TestCa {
public:
    explicit TestCa(const SignerOptions& options = {});
    ~TestCa();
    TestCa(TestCa&&) noexcept;

    std::string root_pem() const;
    std::string intermediate_pem() const;
    std::string other_root_pem() const;  // trusts nothing of this chain
    // An impostor root with the same name as root() but its own key.
    std::string impostor_root_pem() const;

    // DER certificates for x5chain, leaf first (the root is left out, as signers do).
    std::vector<Bytes> chain() const;
    // Signs with ES256: the raw r||s signature.
    Bytes sign(const Bytes& message) const;
    // Signs with a key that does not belong to the signer's certificate.
    Bytes sign_with_wrong_key(const Bytes& message) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

struct ManifestOptions {
    bool ai_generated = false;
    std::optional<std::string> title;
    bool wrong_key = false;          // a forged signature
    bool unnamed_generator = false;  // claim_generator_info without its required name
};

// What a sound signer never writes, for the reader's refusals.
struct Oddities {
    std::optional<std::string> action_agent;  // a softwareAgent text (any bytes) in the action
    // An earlier manifest under the same label, with an unsigned claim that names only the hard
    // binding, while the signed manifest loses the actions assertion its claim names.
    bool shadowed_by_forgery = false;
    // Bulk that costs the reader a decoded item per byte: extra assertions the claim names (CBOR
    // or JSON arrays of `filler_items` zeros), and such an array in every claim.
    std::size_t filler_assertions = 0;
    std::size_t filler_items = 0;
    bool filler_as_json = false;
    std::size_t claim_filler_items = 0;
};

// A short PCM WAV without credentials.
Bytes make_wav(std::size_t samples = 8000);

// The WAV with a manifest store in a C2PA chunk at its end: a v2 claim with an actions
// assertion and a data hash over the whole file less the chunk.
Bytes sign_wav(const Bytes& wav, const TestCa& ca, const ManifestOptions& options = {}, const Oddities& oddities = {});

void write_file(const std::string& path, const Bytes& bytes);

}  // namespace c2pa_test
