/*
 * Reads the peak resident memory of this process from /proc/self/status, in kibibytes.
 */
#include "process_memory.hpp"

#include <fstream>
#include <string>

namespace bench {

std::uint64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // substr(6) drops the six-character key; stoull skips the spaces and stops before the
        // trailing " kB".
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

}  // namespace bench
