#pragma once
// Peak resident memory of this process, as the kernel counts it (VmHWM).

#include <cstdint>

namespace bench {

// Kibibytes; 0 when /proc cannot be read.
std::uint64_t peak_resident_kib();

}  // namespace bench
