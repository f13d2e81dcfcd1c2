#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in our buffer.
    const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

common::Error os_error(int error_number) { return common::Error(os_error_text(error_number)); }

common::Error last_os_error() { return os_error(errno); }

}  // namespace platform
