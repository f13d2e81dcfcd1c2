/*
 * Stores number text as a binary value with a subtype of its own and reads it back; the returned
 * view points into the value's bytes, so it is valid only while that value lives unchanged.
 */
#include "common/json_number_text.hpp"

#include <cstdint>

namespace common {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kNumberTextSubtype = 0x4e554d;  // "NUM"

}  // namespace

Json json_number_text(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kNumberTextSubtype);
}

std::optional<std::string_view> held_number_text(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    // A binary without a subtype, or with another one, is not a held number.
    if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace common
