/*
 * Loads the install identifier from the "telemetry-id" file in the data folder, accepting it only
 * when the text is valid UTF-8 and, once trimmed, at least 16 hexadecimal digits, and returns it
 * lowercased. Otherwise it makes a new 32-digit identifier from 16 random bytes and tries to write
 * it back.
 */
#include <algorithm>
#include <system_error>

#include "common/utf8.hpp"
#include "file_io.hpp"
#include "platform/read_file.hpp"
#include "random_id.hpp"
#include "telemetry/worker.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kMinDigits = 16;
constexpr std::size_t kNewIdBytes = 16;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> stored_install_id(const std::filesystem::path& file) {
    const auto text = platform::read_regular_file(file);
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    std::string id(common::trim_unicode_whitespace(*text));
    // A 15-digit text fails the length check, and any non-hex character fails the whole file.
    if (id.size() < kMinDigits || !std::all_of(id.begin(), id.end(), is_hex_digit)) return std::nullopt;
    // Only hex letters remain here, so adding 32 lowercases them, e.g. 'B' (66) becomes 'b' (98).
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c + 32) : c; });
    return id;
}

}  // namespace

std::optional<std::string> load_install_id(const std::filesystem::path& data_dir) {
    const auto file = data_dir / "telemetry-id";
    if (auto id = stored_install_id(file)) return id;
    auto id = random_hex(kNewIdBytes);
    if (!id) return std::nullopt;
    // A new identifier serves this run even when it cannot be stored.
    std::error_code ignored;
    // Creation errors are ignored; a failed write then simply leaves nothing stored.
    if (!data_dir.empty()) std::filesystem::create_directories(data_dir, ignored);
    (void)write_file_in_place(file, *id);
    return id;
}

}  // namespace telemetry
