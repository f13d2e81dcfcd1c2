/*
 * Reads environment variables, telling unset apart from set but not valid UTF-8.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "common/utf8.hpp"

namespace platform {

EnvValue env_value(std::string_view name) {
    // getenv needs a NUL-terminated name, hence the copy.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return {};
    EnvValue value{EnvValue::State::Present, raw};
    // The raw value is kept even when invalid; only the state changes.
    if (!common::is_valid_utf8(value.value)) value.state = EnvValue::State::NotUnicode;
    return value;
}

std::optional<std::string> env_text(std::string_view name) {
    auto value = env_value(name);
    if (!value.present()) return std::nullopt;
    return std::move(value.value);
}

}  // namespace platform
