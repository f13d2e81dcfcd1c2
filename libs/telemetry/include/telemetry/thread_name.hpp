#pragma once

#include <string_view>

namespace telemetry {

// Names the calling thread for crash reports (and, cut to 15 bytes, for the system's tools), and
// gives it an alternate signal stack so that the crash hook runs even after a stack overflow.
// Threads started by the program call it first thing.
void set_thread_name(std::string_view name);

}  // namespace telemetry
