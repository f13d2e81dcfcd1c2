/*
 * Creates the lock file's folder and the file (mode 0600) when missing, then takes a non-blocking
 * exclusive flock on it, held for as long as the returned InstanceLock holds the descriptor.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"

namespace platform {

common::Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return os_error(ec.value()).context("creating " + file.parent_path().string());
    // Close-on-exec: a child that outlived us must not keep the lock.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) return last_os_error().context("opening " + file.string());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another process holds the lock: an empty optional rather than an error, so a second
        // instance can tell it is not alone.
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        return last_os_error().context("locking " + file.string());
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

}  // namespace platform
