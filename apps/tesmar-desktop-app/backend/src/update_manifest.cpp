// The update manifest reader and the version triples it is compared by.

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/json_describe.hpp"
#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "desktop/updates.hpp"

namespace desktop {
namespace {

using common::Error;
using Json = nlohmann::ordered_json;

// from_chars rejects a leading '+', so one is removed first. "+7" gives 7, while "", "7a", "-1" or
// a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> version_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

common::Result<std::optional<std::string>> optional_text(const Json& value) {
    // Null gives an empty value; any type other than string is an error naming the expected type.
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return common::invalid_json_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

// The order is both the position of each value in the array form and the order of UpdateManifest's
// fields built in manifest_of.
constexpr std::array<std::string_view, 4> MEMBERS{"latest", "url", "notes", "minSupported"};

// A null pointer marks a member the object lacked; it stays empty, just as an explicit null does.
common::Result<UpdateManifest> manifest_of(const std::array<const Json*, 4>& members) {
    std::array<std::optional<std::string>, 4> texts;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i] == nullptr) continue;
        auto text = optional_text(*members[i]);
        if (!text) return std::move(text).error();
        texts[i] = std::move(*text);
    }
    return UpdateManifest{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])};
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = common::trim_unicode_whitespace(text);
    Version version{};
    std::size_t count = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find('.', begin);
        // The count is tested before a piece is stored, so a piece beyond the last slot is refused
        // instead of written out of range.
        if (count == version.size()) return std::nullopt;
        const auto piece = version_piece(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (!piece) return std::nullopt;
        version[count++] = *piece;
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    if (count != version.size()) return std::nullopt;
    return version;
}

common::Result<UpdateManifest> read_update_manifest(std::string_view body) {
    // Only the members read are held, and only they may not repeat: anything else is passed over
    // as JSON text, repeats and all.
    common::JsonReadOptions options;
    options.reject_duplicate_keys = true;
    // A leading byte-order mark makes the whole body unreadable.
    options.reject_bom = true;
    options.keep_member = [](std::string_view key) {
        return std::find(MEMBERS.begin(), MEMBERS.end(), key) != MEMBERS.end();
    };
    auto json = common::read_json(body, options);
    if (!json) return std::move(json).error();
    std::array<const Json*, 4> members{};
    // An object is read by member name, and absent names are allowed; an array must hold exactly
    // four values, taken by position; any other JSON type is refused.
    if (json->is_object()) {
        for (std::size_t i = 0; i < MEMBERS.size(); ++i) {
            const auto found = json->find(std::string(MEMBERS[i]));
            if (found != json->end()) members[i] = &*found;
        }
    } else if (json->is_array()) {
        if (json->size() != MEMBERS.size())
            return Error("invalid length " + std::to_string(json->size()) + ", expected struct UpdateManifest with 4 elements");
        for (std::size_t i = 0; i < MEMBERS.size(); ++i) members[i] = &(*json)[i];
    } else {
        return common::invalid_json_type(*json, "struct UpdateManifest");
    }
    return manifest_of(members);
}

}  // namespace desktop
