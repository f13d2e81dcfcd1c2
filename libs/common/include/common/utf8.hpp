#pragma once

#include <string>
#include <string_view>

namespace common {

bool is_valid_utf8(std::string_view bytes);
// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims characters of the Unicode White_Space property at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
// The longest head of at most `limit` bytes that does not end inside a UTF-8 sequence.
// Async-signal-safe: it only reads the text.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

}  // namespace common
