#pragma once

#include <cstddef>
#include <span>

#include "common/error.hpp"

namespace platform {

// Fills the buffer from the operating system's random source (getrandom).
common::Result<void> random_bytes(std::span<std::byte> out);

}  // namespace platform
