#pragma once
// RFC 3161 timestamps on a claim signature (`sigTst` over the claim, `sigTst2` over the
// signature). A validated timestamp fixes the time at which the signer's certificate is judged.

#include <ctime>
#include <optional>
#include <string>

#include "certificates.hpp"
#include "cose.hpp"
#include "status_log.hpp"

namespace c2pa {

struct TimestampOutcome {
    std::optional<std::time_t> time;  // set only when the timestamp may be used
};

// Logs the timestamp's codes; nothing when the signature carries no timestamp.
TimestampOutcome check_timestamp(const CoseSign1& sign1, ByteView claim, int claim_version,
                                 const Certificates& anchors, const std::string& url, StatusLog& log);

std::string rfc3339(std::time_t time);

}  // namespace c2pa
