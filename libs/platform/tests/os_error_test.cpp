/*
 * Checks that an OS error number is rendered as the system message followed by "(os error N)",
 * both as plain text and as an error value, and that the last-error helper reads errno. A number
 * the system does not know still produces this form.
 */
#include "platform/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OsError, SystemMessageWithNumber) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {EPIPE, "Broken pipe (os error 32)"},
        {9999, "Unknown error 9999 (os error 9999)"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(os_error_text(number), text);
        EXPECT_EQ(os_error(number).joined(), text);
    }
}

TEST(OsError, LastErrorReadsErrno) {
    errno = ENOTDIR;
    EXPECT_EQ(last_os_error().joined(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace platform
