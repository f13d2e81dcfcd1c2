/*
 * Takes a non-blocking exclusive flock on a folder itself, opened read-only as a directory; the
 * lock lasts as long as the returned DirectoryLock holds the descriptor.
 */
#include "platform/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace platform {

common::Result<std::optional<DirectoryLock>> DirectoryLock::try_acquire(const std::filesystem::path& dir) {
    // Close-on-exec: a child that outlived us must not keep the lock.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return last_os_error().context("opening " + dir.string());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Held through another open file: an empty optional rather than an error, so callers can
        // tell busy from failed.
        if (errno == EWOULDBLOCK) return std::optional<DirectoryLock>();
        return last_os_error().context("locking " + dir.string());
    }
    return std::optional<DirectoryLock>(DirectoryLock(std::move(fd)));
}

}  // namespace platform
