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

std::optional<std::uint64_t> version_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

common::Result<std::optional<std::string>> optional_text(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return common::invalid_json_type(value, "a string");
    return std::optional<std::string>(value.get<std::string>());
}

constexpr std::array<std::string_view, 4> MEMBERS{"latest", "url", "notes", "minSupported"};

// " at line L column C" for the byte offset `index`, counted as the JSON reader counts.
std::string position_text(std::string_view text, std::size_t index) {
    const auto line_start = text.substr(0, index).rfind('\n');
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(index), '\n');
    const auto column = line_start == std::string_view::npos ? index : index - line_start - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The offset just past the closing quote of the string that opens at `open`.
std::size_t string_end(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    for (; text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
    }
    return i + 1;
}

// A member that is read must not occur twice in `body`, which holds one valid JSON object;
// repeats of any other key, at the top or deeper, are left alone like the rest of what is
// ignored. The keys of the top-level object are the strings at depth 1 followed by a colon.
common::Result<void> refuse_repeated_members(std::string_view body) {
    std::array<bool, MEMBERS.size()> seen{};
    std::size_t depth = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        if (c != '"') continue;
        const std::size_t end = string_end(body, i);
        const auto next = body.find_first_not_of(" \t\n\r", end);
        if (depth == 1 && next != std::string_view::npos && body[next] == ':') {
            // Escapes spell the same key in other ways; the reader decodes them.
            const auto key = common::read_json(body.substr(i, end - i));
            const auto member =
                key ? std::find(MEMBERS.begin(), MEMBERS.end(), key->get_ref<const std::string&>()) : MEMBERS.end();
            if (member != MEMBERS.end()) {
                auto& repeated = seen[static_cast<std::size_t>(member - MEMBERS.begin())];
                if (repeated) return Error("duplicate field `" + std::string(*member) + "`" + position_text(body, end));
                repeated = true;
            }
        }
        i = end - 1;
    }
    return {};
}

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
    common::JsonReadOptions options;
    options.reject_bom = true;
    auto json = common::read_json(body, options);
    if (!json) return std::move(json).error();
    std::array<const Json*, 4> members{};
    if (json->is_object()) {
        if (auto once = refuse_repeated_members(body); !once) return std::move(once).error();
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
