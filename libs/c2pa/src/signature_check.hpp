#pragma once
// The claim signature: COSE structure, algorithm, timestamp, signer profile and validity,
// trust, and the signature itself, logged in that order.

#include <ctime>
#include <optional>

#include "c2pa/reader.hpp"
#include "certificates.hpp"
#include "status_log.hpp"

namespace c2pa {

struct SignatureCheckInput {
    ByteView cose;            // the claim signature box's CBOR
    ByteView claim;           // the claim bytes (the detached payload)
    int claim_version = 1;
    const Certificates* anchors = nullptr;
    std::time_t now = 0;
    std::string url;          // the signature's JUMBF URI, for the log
};

// Logs the signature's codes; returns what the signature information shows (absent when the
// certificate could not be read).
std::optional<SignatureInfo> check_claim_signature(const SignatureCheckInput& in, StatusLog& log);

// The signature information alone, nothing checked.
std::optional<SignatureInfo> describe_signature(ByteView cose);

}  // namespace c2pa
