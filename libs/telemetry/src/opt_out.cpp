/*
 * Decides whether analytics are forced off and combines that with the user's setting. Each check
 * stops at the first hit, in this order: a no_analytics.txt marker beside the executable, one in
 * the data folder, then a DisableAnalytics value in the current-user hive and then in the
 * local-machine hive. A registry value forces analytics off when it is a nonzero 4-byte DWORD, or
 * text reading 1, on, yes or true after trimming and lowercasing. The result is kept in
 * ANALYTICS_FORCED_OFF, which effective_analytics reads.
 */
#include "telemetry/opt_out.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "common/utf8.hpp"
#include "platform/known_folders.hpp"
#include "platform/utf16.hpp"

namespace telemetry {

// Once set, effective_analytics reports off whatever the user's setting is.
std::atomic<bool> ANALYTICS_FORCED_OFF{false};
std::atomic<bool> ANALYTICS_ENABLED{false};

namespace {

namespace reg = platform::registry;

constexpr std::string_view kMarkerName = "no_analytics.txt";
constexpr std::uint32_t kInitialBufferSize = 2048;

// An entry that is not a folder, links followed.
bool marker_present(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form reports a missing or unreadable path as an error instead of throwing, so
    // such a marker counts as absent.
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool text_forces_off(const RegistryValue& value) {
    // Registry text is UTF-16LE; its bytes are converted to UTF-8 before comparing.
    std::string text = platform::utf16le_to_utf8(
        std::string_view(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Trailing NULs are already gone, so a one-string multi-string "yes\0\0" becomes "yes", while
    // two strings leave a newline inside and match nothing.
    if (value.value_type == reg::kRegMultiSz) std::replace(text.begin(), text.end(), '\0', '\n');
    std::string cleaned(common::trim_unicode_whitespace(text));
    for (auto& c : cleaned) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return cleaned == "1" || cleaned == "on" || cleaned == "yes" || cleaned == "true";
}

bool hive_forces_off(const reg::Hive& hive) {
    reg::Key key;  // closed when it goes out of scope
    // A key that cannot be opened means the hive does not force analytics off.
    if (reg::open_key(hive, "Software\\Quellwise", key) != reg::kSuccess) return false;
    const auto read = read_disable_analytics(key);
    const auto* value = std::get_if<RegistryValue>(&read);
    return value != nullptr && registry_value_forces_off(*value);
}

}  // namespace

OptOutPlaces OptOutPlaces::of_this_machine() {
    std::optional<std::filesystem::path> folder;
    if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) folder = exe->parent_path();
    return {folder, reg::current_user(), reg::local_machine()};
}

std::variant<RegistryValue, reg::Status> read_disable_analytics(const reg::Key& key) {
    std::vector<std::uint8_t> buffer(kInitialBufferSize);
    std::uint32_t type = 0;
    std::uint32_t size = kInitialBufferSize;
    reg::Status status;
    while ((status = reg::query_value(key, "DisableAnalytics", &type, buffer.data(), &size)) == reg::kMoreData) {
        // At least the size reported; more if the registry asks for no more than we had.
        buffer.resize(size > buffer.size() ? size : 2 * buffer.size());
        size = static_cast<std::uint32_t>(buffer.size());
    }
    if (status != reg::kSuccess) return status;
    // Types above kRegQword are reported as an invalid parameter, not as a value.
    if (type > reg::kRegQword) return reg::kInvalidParameter;
    // Shrinks the buffer to the number of bytes the query actually returned.
    buffer.resize(size);
    return RegistryValue{type, std::move(buffer)};
}

bool registry_value_forces_off(const RegistryValue& value) {
    const auto& b = value.bytes;
    switch (value.value_type) {
        case reg::kRegDword:
        case reg::kRegDwordBigEndian:
            // Only zero and not zero are told apart, so the byte order does not matter.
            return b.size() == 4 && (b[0] | b[1] | b[2] | b[3]) != 0;
        case reg::kRegSz:
        case reg::kRegExpandSz:
        case reg::kRegMultiSz:
            return text_forces_off(value);
        default:
            return false;
    }
}

bool analytics_forced_off(const std::filesystem::path& data_dir, const OptOutPlaces& places) {
    if (places.executable_folder && marker_present(*places.executable_folder / kMarkerName)) return true;
    if (marker_present(data_dir / kMarkerName)) return true;
    return hive_forces_off(places.current_user) || hive_forces_off(places.local_machine);
}

bool effective_analytics(std::optional<bool> analytics) {
    // An unset preference means analytics are on unless forced off.
    return analytics.value_or(true) && !ANALYTICS_FORCED_OFF.load(std::memory_order_relaxed);
}

}  // namespace telemetry
