#pragma once

#include <string>
#include <string_view>

namespace common {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims characters of the Unicode White_Space property at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace common
