#include "live_children.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>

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

void end_and_reap_all() noexcept {
    for (auto& slot : slots) {
        const pid_t group = slot.exchange(0);
        if (group <= 0) continue;
        ::killpg(group, SIGKILL);
        // The owner may reap it first; then this wait finds no such child.
        while (::waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace platform::live_children
