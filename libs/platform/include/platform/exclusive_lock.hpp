#pragma once
// An exclusive lock across processes: flock(2), held through a close-on-exec descriptor for as long
// as the lock object lives. The kernel drops it when the holder ends, however it ends, so a lock
// left by a dead process never blocks.

#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class ExclusiveLock {
public:
    // On a lock file, made with its folder when missing: the mark of a program's one running
    // instance. Empty when another holder has it; an error when the file cannot be created, opened
    // or locked, or when something else than a regular file is at its path (a link is not followed).
    static common::Result<std::optional<ExclusiveLock>> try_lock_file(const std::filesystem::path& file);
    // On an existing folder's own descriptor, so that no lock file is left in it. Empty when another
    // holder has it, in this process or another; an error when the folder cannot be opened or locked.
    static common::Result<std::optional<ExclusiveLock>> try_lock_folder(const std::filesystem::path& dir);

private:
    // Takes the lock on `fd` without waiting.
    static common::Result<std::optional<ExclusiveLock>> try_lock(UniqueFd fd, const std::filesystem::path& path);
    explicit ExclusiveLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
