/*
 * Holds small POSIX file helpers. write_all loops until every byte is written, the two rewrite
 * functions create or truncate a file with mode 0600, and remove_quietly unlinks.
 */
#include "file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace telemetry {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted call writes nothing and is retried.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

platform::UniqueFd open_for_rewrite(const std::filesystem::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

bool write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
    // The UniqueFd closes the descriptor when this function returns.
    const auto fd = open_for_rewrite(path);
    return fd.valid() && write_all(fd.get(), bytes);
}

void remove_quietly(const std::filesystem::path& path) {
    // unlink, not remove: like a file deletion it leaves a folder of that name alone.
    (void)::unlink(path.c_str());
}

}  // namespace telemetry
