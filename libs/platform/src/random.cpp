#include "platform/random.hpp"

#include <cerrno>
#include <sys/random.h>

#include "platform/os_error.hpp"

namespace platform {

common::Result<void> random_bytes(std::span<std::byte> out) {
    // getrandom may return fewer bytes than asked (large requests, signals).
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace platform
