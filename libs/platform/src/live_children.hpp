#pragma once
// The process groups of the children this process has started and not yet reaped, kept where a
// signal handler can reach them.

#include <sys/types.h>

namespace platform::live_children {

// Records a child that leads its own process group; a full table leaves it unrecorded.
void add(pid_t group) noexcept;
void remove(pid_t group) noexcept;
// SIGKILL to every recorded group. Async-signal-safe.
void kill_all() noexcept;
// SIGKILL to every recorded group, then reaps its leader; the groups are no longer recorded.
void end_and_reap_all() noexcept;

}  // namespace platform::live_children
