#include "common/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace common {
namespace {

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// A name no other writer uses: the target's name, the process id, a per-process counter and
// a random part (other processes may write next to the same target).
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + "-" + std::to_string(random() % 1000000007ULL);
    return target.parent_path() / name;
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

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    // A replaced file keeps its permissions; a new one gets the usual 0644 (less the umask).
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    const mode_t mode = replacing ? (existing.st_mode & 07777) : 0644;

    TemporaryFile temporary;
    if (auto created = temporary.create(target, mode); !created) return created;
    if (replacing && ::fchmod(temporary.fd(), mode) != 0) return os_error(errno);
    if (auto written = write_all(temporary.fd(), bytes); !written) return written;
    if (::fsync(temporary.fd()) != 0) return os_error(errno);
    if (auto closed = temporary.close(); !closed) return closed;
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return os_error(errno);
    temporary.release();
    return {};
}

}  // namespace common
