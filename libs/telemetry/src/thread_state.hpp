#pragma once
// Per-thread facts the crash hook reads inside a signal handler.

namespace telemetry {

// The name given by set_thread_name, "" when none was given.
const char* current_thread_name();

// Gives the calling thread an alternate signal stack unless it already has one (the sanitizers
// bring their own, which must not be replaced).
void ensure_alternate_signal_stack();

}  // namespace telemetry
