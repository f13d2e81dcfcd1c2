#include "common/atomic_file.hpp"

#include <algorithm>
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
#include "common/utf8.hpp"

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

// Owns the descriptor of the file written in place.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

Error not_regular(const std::filesystem::path& target) {
    return Error("not a regular file: " + utf8_lossy(target.string()));
}

// Up to `size` bytes from the start of the file (fewer when it ends first).
Result<std::string> read_start(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// `done` counts the bytes written, also when the write fails part way.
Result<void> write_at_start(int fd, std::string_view bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_at_start(int fd, std::string_view bytes) {
    std::size_t done = 0;
    return write_at_start(fd, bytes, done);
}

// How far an overwrite got: the bytes it wrote from the start, and whether it cut the file.
struct Reach {
    std::size_t written = 0;
    bool cut = false;
};

// New bytes over old ones, never cutting the file first: a longer file gets its space reserved
// before the first byte changes, so a full disk refuses it up front, and a shorter one loses its
// tail only once the new bytes are all written and on disk. Done when the cut is on disk too.
Result<void> overwrite(int fd, off_t old_size, std::string_view bytes, Reach& reach) {
    const auto new_size = static_cast<off_t>(bytes.size());
    if (new_size > old_size) {
        if (const int error = ::posix_fallocate(fd, 0, new_size); error != 0) return os_error(error);
    }
    if (auto written = write_at_start(fd, bytes, reach.written); !written) return written;
    if (::fsync(fd) != 0) return os_error(errno);
    if (new_size < old_size) {
        if (::ftruncate(fd, new_size) != 0) return os_error(errno);
        reach.cut = true;
        if (::fsync(fd) != 0) return os_error(errno);
    }
    return {};
}

// After a failed overwrite: the old bytes it reached and the old length back, and on disk. Before
// the cut this writes only over bytes the file still has, which needs no new space; after it, the
// old tail needs its space again. False when any step fails.
bool put_back(int fd, std::string_view saved, const Reach& reach) {
    const std::string_view changed = saved.substr(0, reach.cut ? saved.size() : std::min(reach.written, saved.size()));
    return write_at_start(fd, changed) && ::ftruncate(fd, static_cast<off_t>(saved.size())) == 0 && ::fsync(fd) == 0;
}

// Writes the file itself, keeping its owner and mode; used where no temporary file can be made
// beside it, or where one could not get the file's owner. On a failure it puts its old bytes back,
// held in memory until the write has succeeded; where even that fails, the error says so.
Result<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
    const OpenFile file(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd() < 0) return os_error(errno);
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return os_error(errno);
    if (!S_ISREG(info.st_mode)) return not_regular(target);
    auto saved = read_start(file.fd(), static_cast<std::size_t>(info.st_size));
    if (!saved) return std::move(saved).error();
    Reach reach;
    auto written = overwrite(file.fd(), static_cast<off_t>(saved->size()), bytes, reach);
    if (written || put_back(file.fd(), *saved, reach)) return written;
    return std::move(written).error().context("the file was changed and its old content could not be put back");
}

// A replaced file keeps its owner and permissions where the system allows.
struct ExistingFile {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

// The temporary file takes the old file's owner; false when the system refuses that.
bool take_owner(int fd, const ExistingFile& existing) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    if (made.st_uid == existing.owner && made.st_gid == existing.group) return true;
    return ::fchown(fd, existing.owner, existing.group) == 0;
}

Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                          const std::optional<ExistingFile>& existing) {
    // A new file gets the usual 0644 (less the umask).
    const mode_t mode = existing ? existing->mode : 0644;
    TemporaryFile temporary;
    if (auto created = temporary.create(target, mode); !created) {
        // A file we may write in a folder we may not: written in place, as it always could be.
        if (existing) return write_in_place(target, bytes);
        return created;
    }
    if (existing) {
        // Another user's file stays theirs: written in place when we cannot give it back.
        if (!take_owner(temporary.fd(), *existing)) return write_in_place(target, bytes);
        // After fchown, which clears the set-id bits.
        if (::fchmod(temporary.fd(), mode) != 0) return os_error(errno);
    }
    if (auto written = write_at_start(temporary.fd(), bytes); !written) return written;
    if (::fsync(temporary.fd()) != 0) return os_error(errno);
    if (auto closed = temporary.close(); !closed) return closed;
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) return os_error(errno);
    temporary.release();
    return {};
}

// Where the bytes go: the file at the end of any symbolic links, including one that does not exist
// yet (a dangling link creates its target). Nothing when the links cannot be followed.
Result<std::filesystem::path> final_target(const std::filesystem::path& target) {
    std::filesystem::path current = target;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(current, error);
        if (error || !std::filesystem::is_symlink(status)) return current;
        const auto next = std::filesystem::read_symlink(current, error);
        if (error) return os_error(error.value());
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return os_error(ELOOP);
}

}  // namespace

Result<void> check_regular_target(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || S_ISREG(existing.st_mode)) return {};
    if (S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    return not_regular(target);
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    if (auto checked = check_regular_target(target); !checked) return checked;
    auto resolved = final_target(target);
    if (!resolved) return std::move(resolved).error();
    struct stat existing {};
    if (::stat(resolved->c_str(), &existing) != 0) return replace_file(*resolved, bytes, std::nullopt);
    // A file that may not be written to is refused, as writing it in place would be.
    if (::faccessat(AT_FDCWD, resolved->c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    return replace_file(*resolved, bytes, ExistingFile{existing.st_mode & 07777, existing.st_uid, existing.st_gid});
}

}  // namespace common
