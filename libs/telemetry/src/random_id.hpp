#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace telemetry {

// `count` bytes from the operating system's random source, each as two lowercase hexadecimal
// digits; nothing when the source fails.
std::optional<std::string> random_hex(std::size_t count);

}  // namespace telemetry
