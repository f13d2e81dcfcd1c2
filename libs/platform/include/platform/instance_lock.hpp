#pragma once
// An exclusive lock that marks the one running instance of a program: flock(2) on a file, held
// through a close-on-exec descriptor for as long as the lock object lives. The kernel drops the
// lock when the process ends, however it ends, so a lock file left by a dead process never blocks.

#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class InstanceLock {
public:
    // Takes the lock without waiting, creating the file and its folder when missing. Empty when
    // another holder has it; an error when the file cannot be created, opened or locked, or when
    // something else than a regular file is at its path (a link is not followed).
    static common::Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
