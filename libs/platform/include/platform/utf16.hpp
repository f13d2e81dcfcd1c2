#pragma once
// UTF-16LE, the text form of Windows interfaces (registry strings, regedit's export files).

#include <string>
#include <string_view>

namespace platform {

// The UTF-16LE bytes of a UTF-8 text; invalid UTF-8 sequences become U+FFFD.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16LE bytes as UTF-8: an odd last byte is ignored, an unpaired surrogate becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace platform
