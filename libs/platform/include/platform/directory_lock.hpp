#pragma once
// An exclusive lock on a folder, across processes: flock(2) on the folder's own descriptor, so
// that no lock file is left behind in it. Held through a close-on-exec descriptor for as long as
// the lock object lives; the kernel drops it when the holder ends, however it ends.

#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class DirectoryLock {
public:
    // Takes the lock on an existing folder without waiting. Empty when another holder has it, in
    // this process or another; an error when the folder cannot be opened or locked.
    static common::Result<std::optional<DirectoryLock>> try_acquire(const std::filesystem::path& dir);

private:
    explicit DirectoryLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
