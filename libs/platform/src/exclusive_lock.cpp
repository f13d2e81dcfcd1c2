#include "platform/exclusive_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// What stands where the lock file should be, in words for the error.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something";
}

common::Error not_regular(mode_t mode) { return common::Error(kind_of(mode) + ", not a regular file"); }

}  // namespace

common::Result<std::optional<ExclusiveLock>> ExclusiveLock::try_lock(UniqueFd fd, const std::filesystem::path& path) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<ExclusiveLock>();
        return last_os_error().context("locking " + path.string());
    }
    return std::optional<ExclusiveLock>(ExclusiveLock(std::move(fd)));
}

common::Result<std::optional<ExclusiveLock>> ExclusiveLock::try_lock_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return os_error(ec.value()).context("creating " + file.parent_path().string());
    // Never through a link (a dangling one would create its target elsewhere), never waiting at a
    // named pipe; close-on-exec, so that a child that outlived us does not keep the lock.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat info {};
    if (!fd.valid()) {
        const int error = errno;
        // A link or a folder there fails the open; say which, rather than the bare errno.
        if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return not_regular(info.st_mode).context("opening " + file.string());
        return os_error(error).context("opening " + file.string());
    }
    // The type of what was opened, so that nothing can be swapped in after a check.
    if (::fstat(fd.get(), &info) != 0) return last_os_error().context("opening " + file.string());
    if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode).context("opening " + file.string());
    return try_lock(std::move(fd), file);
}

common::Result<std::optional<ExclusiveLock>> ExclusiveLock::try_lock_folder(const std::filesystem::path& dir) {
    // Close-on-exec: a child that outlived us must not keep the lock.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return last_os_error().context("opening " + dir.string());
    return try_lock(std::move(fd), dir);
}

}  // namespace platform
