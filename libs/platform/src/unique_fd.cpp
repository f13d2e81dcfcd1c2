/*
 * Closes any held descriptor before keeping the given one; negative means none.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace platform
