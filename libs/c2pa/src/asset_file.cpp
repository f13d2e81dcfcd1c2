/*
 * Opens a regular file once through a POSIX descriptor and records its size at that moment.
 * Positioned reads go through pread, so no shared file offset moves. read_some clamps to the
 * recorded size and may return fewer bytes; read builds on it and turns any shortfall into an
 * error.
 */
#include "asset_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.hpp"

namespace c2pa {

common::Result<AssetFile> AssetFile::open(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return platform::last_os_error();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return platform::last_os_error();
    // Only regular files are accepted: a directory reports EISDIR, anything else EINVAL.
    if (!S_ISREG(info.st_mode)) return platform::os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return AssetFile(std::move(fd), static_cast<std::uint64_t>(info.st_size), path);
}

common::Result<Bytes> AssetFile::read_some(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_) return Bytes{};
    // Clamped to the size recorded at open: with size 100, offset 90 and count 20, only 10 bytes
    // are read.
    if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
    Bytes out(count);
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped; an
        // interrupted call is retried.
        ssize_t n = ::pread(fd_.get(), out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return platform::last_os_error();
        }
        if (n == 0) break;  // the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

common::Result<Bytes> AssetFile::read(std::uint64_t offset, std::size_t count) const {
    auto bytes = read_some(offset, count);
    if (!bytes) return std::move(bytes).error();
    if (bytes->size() != count) return common::Error("unexpected end of file");
    return bytes;
}

}  // namespace c2pa
