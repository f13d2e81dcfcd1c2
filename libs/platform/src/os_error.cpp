/*
 * Turns errno numbers into common::Error values with readable text; last_os_error must run before
 * any other call can change errno.
 */
#include "platform/os_error.hpp"

#include <cerrno>

#include "common/os_error.hpp"

namespace platform {

std::string os_error_text(int error_number) { return common::os_error_text(error_number); }

common::Error os_error(int error_number) { return common::Error(os_error_text(error_number)); }

common::Error last_os_error() { return os_error(errno); }

}  // namespace platform
