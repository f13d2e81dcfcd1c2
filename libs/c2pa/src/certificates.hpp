#pragma once
// The signer's certificates: parsing, the C2PA signer profile, the validity period, trust
// against the anchors, and the fields shown in the signature information.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_reader.hpp"
#include "common/error.hpp"
#include "openssl_types.hpp"

namespace c2pa {

using Certificates = std::vector<ossl::X509Ptr>;

common::Result<Certificates> parse_certificates(const std::vector<Bytes>& der);
// Every certificate of a PEM text (blocks may be separated by anything; "\n" written as the two
// characters backslash and n is read as a line break).
Certificates parse_pem_certificates(std::string_view pem);

enum class ProfileCheck { ok, invalid, expired };

// The C2PA profile of a signing certificate, with its validity checked at `at`.
ProfileCheck check_signer_profile(X509* leaf, std::time_t at);

// Whether the chain (leaf first; the rest are untrusted intermediates) reaches one of the
// anchors. An anchor may be an intermediate or the leaf itself. Without a time the validity
// periods are not checked.
bool chain_is_trusted(const Certificates& chain, const Certificates& anchors, std::optional<std::time_t> at);

std::optional<std::string> last_subject_entry(X509* cert, int nid);
std::string serial_number_decimal(X509* cert);
bool has_extended_key_usage(X509* cert, int nid);

}  // namespace c2pa
