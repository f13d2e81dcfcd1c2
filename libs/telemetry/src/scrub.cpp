#include "scrub.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/utf8.hpp"
#include "telemetry/crash_report.hpp"

namespace telemetry {
namespace {

struct Pattern {
    std::string_view body;
    char separator = 0;               // when set, must stand on both sides of the body
    bool backslash_as_slash = false;  // the body's "\" matches "/"

    std::size_t size() const { return body.size() + (separator ? 2 : 0); }

    bool matches_at(const char* text) const {
        std::size_t i = 0;
        if (separator && text[i++] != separator) return false;
        for (const char c : body) {
            const char want = backslash_as_slash && c == '\\' ? '/' : c;
            if (text[i++] != want) return false;
        }
        return !separator || text[i] == separator;
    }
};

// Every occurrence, left to right and not overlapping, becomes `replacement`, which is never
// longer than the pattern, so the text can be rewritten in place.
std::size_t replace_all(char* text, std::size_t size, const Pattern& pattern, std::string_view replacement) {
    const auto length = pattern.size();
    std::size_t read = 0, write = 0;
    while (read < size) {
        if (size - read >= length && pattern.matches_at(text + read)) {
            std::memmove(text + write, replacement.data(), replacement.size());
            write += replacement.size();
            read += length;
        } else {
            text[write++] = text[read++];
        }
    }
    return write;
}

// The variable's value when it is set, valid UTF-8 and at least `min_size` bytes long.
std::string_view usable_env(const char* name, std::size_t min_size) {
    const char* value = std::getenv(name);
    if (value == nullptr) return {};
    const std::string_view text(value);
    if (text.size() < min_size || !common::is_valid_utf8(text)) return {};
    return text;
}

}  // namespace

std::size_t scrub_user_paths_in_place(char* text, std::size_t size) {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        const auto home = usable_env(name, 4);
        if (home.empty()) continue;
        size = replace_all(text, size, {home}, "~");
        size = replace_all(text, size, {home, 0, true}, "~");
    }
    for (const char* name : {"USERNAME", "USER"}) {
        const auto user = usable_env(name, 3);
        if (user.empty()) continue;
        size = replace_all(text, size, {user, '\\'}, "\\~\\");
        size = replace_all(text, size, {user, '/'}, "/~/");
    }
    return size;
}

std::string scrub_user_paths(std::string_view text) {
    std::string copy(text);
    copy.resize(scrub_user_paths_in_place(copy.data(), copy.size()));
    return copy;
}

}  // namespace telemetry
