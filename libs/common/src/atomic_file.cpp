#include "common/atomic_file.hpp"

#include <atomic>
#include <climits>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {
namespace {

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// A name no other writer uses: the target's name, the process id, a per-process counter and
// a random part (other processes may write next to the same target). The target's name is cut
// short where the whole would exceed the longest name a folder entry may have, so that any
// target that can exist can also be written.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                               std::to_string(random() % 1000000007ULL);
    const std::string name = target.filename().string();
    return target.parent_path() / ("." + name.substr(0, NAME_MAX - 1 - suffix.size()) + suffix);
}

// Owns the temporary file until it has been renamed over the target.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    Result<void> create(const std::filesystem::path& target, mode_t mode) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = temporary_name(target);
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return {};
            }
            if (errno != EEXIST) return os_error(errno);
        }
        return os_error(EEXIST);
    }

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    Result<void> close() {
        const int fd = fd_;
        fd_ = -1;
        // The file is not retried: after a failed close its contents are unknown.
        if (::close(fd) != 0) return os_error(errno);
        return {};
    }

    // The file now lives on as the target.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Devices and pipes (such as /dev/null or /dev/stderr) cannot be replaced: renaming over one
// would put a plain file in its place. They receive the bytes directly.
Result<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return os_error(errno);
    auto written = write_all(fd, bytes);
    if (::close(fd) != 0 && written) return os_error(errno);
    return written;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          std::optional<mode_t> existing_mode) {
    // A replaced file keeps its permissions; a new one gets the usual 0644 (less the umask).
    const mode_t mode = existing_mode.value_or(0644);
    TemporaryFile temporary;
    if (auto created = temporary.create(target, mode); !created) return created;
    if (existing_mode && ::fchmod(temporary.fd(), mode) != 0) return os_error(errno);
    if (auto written = write_all(temporary.fd(), bytes); !written) return written;
    if (::fsync(temporary.fd()) != 0) return os_error(errno);
    if (auto closed = temporary.close(); !closed) return closed;
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return os_error(errno);
    temporary.release();
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) return replace_file(target, bytes, std::nullopt);
    if (!S_ISREG(existing.st_mode)) return write_in_place(target, bytes);
    // A file that may not be written to is refused, as writing it in place would be.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    // Through symbolic links: the file they lead to gets the new contents and the links stay.
    std::error_code error;
    const auto resolved = std::filesystem::canonical(target, error);
    if (error) return os_error(error.value());
    return replace_file(resolved, bytes, existing.st_mode & 07777);
}

}  // namespace common
