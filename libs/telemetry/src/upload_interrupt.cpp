/*
 * A raised flag plus a non-blocking eventfd that raise bumps by one, so waiting code can wake;
 * create returns null when no eventfd can be made.
 */
#include "telemetry/upload_interrupt.hpp"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace telemetry {

std::shared_ptr<UploadInterrupt> UploadInterrupt::create() {
    platform::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid()) return nullptr;
    return std::make_shared<UploadInterrupt>(std::move(fd));
}

void UploadInterrupt::raise() noexcept {
    raised_.store(true);
    const std::uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
}

}  // namespace telemetry
