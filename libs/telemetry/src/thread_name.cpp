/*
 * Keeps each thread's name in a thread-local 64-byte buffer for the crash hook and gives the
 * system a copy cut to 15 bytes. Both copies are cut at a UTF-8 character boundary, so neither
 * ends partway through a character. Setting the name also gives the thread an alternate signal
 * stack. A thread-local object owns that stack's memory and disables the stack on thread exit, but
 * only if it is still the installed one.
 */
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <unistd.h>

#include "common/utf8.hpp"
#include "telemetry/thread_name.hpp"
#include "thread_state.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kNameCapacity = 64;
constexpr std::size_t kSystemNameLimit = 15;  // the kernel keeps 16 bytes with the NUL
constexpr std::size_t kMinAltStackSize = 64 * 1024;

thread_local char t_name[kNameCapacity] = {};

class AlternateSignalStack {
public:
    void ensure() {
        stack_t current{};
        // Returns when the query fails or the thread already has an enabled stack.
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        const long suggested = ::sysconf(_SC_SIGSTKSZ);
        // Uses the system's suggested size when that is larger than 64 KiB; otherwise 64 KiB.
        const auto size = std::max(kMinAltStackSize, suggested > 0 ? static_cast<std::size_t>(suggested) : 0);
        auto memory = std::make_unique<char[]>(size);
        const stack_t stack{memory.get(), 0, size};
        // The memory is kept only if installing it succeeded; otherwise it is freed here.
        if (::sigaltstack(&stack, nullptr) == 0) memory_ = std::move(memory);
    }
    ~AlternateSignalStack() {
        stack_t current{};
        if (!memory_ || ::sigaltstack(nullptr, &current) != 0 || current.ss_sp != memory_.get()) return;
        const stack_t off{nullptr, SS_DISABLE, 0};
        ::sigaltstack(&off, nullptr);
    }

private:
    std::unique_ptr<char[]> memory_;
};

thread_local AlternateSignalStack t_alternate_stack;

void copy_name(char* out, std::size_t capacity, std::string_view name) {
    // capacity - 1 leaves room for the terminating NUL.
    const auto head = common::cut_at_char_boundary(name, capacity - 1);
    std::memcpy(out, head.data(), head.size());
    out[head.size()] = '\0';
}

}  // namespace

const char* current_thread_name() { return t_name; }

void ensure_alternate_signal_stack() { t_alternate_stack.ensure(); }

void set_thread_name(std::string_view name) {
    copy_name(t_name, kNameCapacity, name);
    char system_name[kSystemNameLimit + 1];
    copy_name(system_name, sizeof system_name, name);
    ::pthread_setname_np(::pthread_self(), system_name);
    ensure_alternate_signal_stack();
}

}  // namespace telemetry
