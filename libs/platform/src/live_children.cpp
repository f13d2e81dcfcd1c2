#include "live_children.hpp"

#include <array>
#include <atomic>
#include <csignal>

namespace platform::live_children {
namespace {

// Far more than run at once: an analysis runs one tool at a time.
constexpr std::size_t kSlots = 64;
std::array<std::atomic<pid_t>, kSlots> slots{};

}  // namespace

void add(pid_t group) noexcept {
    for (auto& slot : slots) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void remove(pid_t group) noexcept {
    for (auto& slot : slots) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void kill_all() noexcept {
    for (auto& slot : slots)
        if (const pid_t group = slot.load(); group > 0) ::killpg(group, SIGKILL);
}

}  // namespace platform::live_children
