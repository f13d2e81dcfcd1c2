#pragma once
// Path scrubbing that allocates nothing, so the crash hook can run it inside a signal handler.

#include <cstddef>

namespace telemetry {

// Scrubs text[0, size) in place (it only ever shrinks) and returns the new size.
std::size_t scrub_user_paths_in_place(char* text, std::size_t size);

}  // namespace telemetry
