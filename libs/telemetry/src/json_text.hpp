#pragma once
// JSON string writing shared by the event forms and the crash hook. It allocates nothing of its
// own, so the crash hook can use it on a fixed buffer inside a signal handler.

#include <cstddef>
#include <string_view>

#include "common/utf8.hpp"

namespace telemetry::json_text {

// Bytes in the UTF-8 sequence that `lead` starts, judged by the lead byte alone (1 for a byte
// that cannot start one).
constexpr std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Appends `text` as a JSON string with the standard escapes; an invalid UTF-8 byte becomes
// U+FFFD. `Sink` needs append(std::string_view).
template <class Sink>
void append_string(Sink& out, std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    out.append("\"");
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const auto length = sequence_length(byte);
            if (i + length <= text.size() && common::is_valid_utf8(text.substr(i, length))) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                out.append("\xEF\xBF\xBD");
                ++i;
            }
            continue;
        }
        switch (byte) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (byte < 0x20) {
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                    out.append(std::string_view(escaped, sizeof escaped));
                } else {
                    out.append(text.substr(i, 1));
                }
        }
        ++i;
    }
    out.append("\"");
}

// Appends "key": with the key written as a JSON string, preceded by a comma unless `first`.
template <class Sink>
void append_key(Sink& out, std::string_view key, bool first = false) {
    if (!first) out.append(",");
    append_string(out, key);
    out.append(":");
}

}  // namespace telemetry::json_text
