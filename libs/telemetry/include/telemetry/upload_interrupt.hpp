#pragma once
// Lets the program's exit cut short an upload in flight: the shutdown, which has only 400 ms
// before the process ends, must not wait behind a slow service.

#include <atomic>
#include <memory>

#include "platform/unique_fd.hpp"

namespace telemetry {

class UploadInterrupt {
public:
    // Nothing when the system gives no event descriptor; uploads then run to their time-out.
    static std::shared_ptr<UploadInterrupt> create();

    // From any thread; lasts for the rest of the run.
    void raise() noexcept;
    bool raised() const noexcept { return raised_.load(); }
    // Becomes readable once raised, for a poll beside the transfer's own sockets.
    int fd() const noexcept { return fd_.get(); }

    explicit UploadInterrupt(platform::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    platform::UniqueFd fd_;
    std::atomic<bool> raised_{false};
};

}  // namespace telemetry
