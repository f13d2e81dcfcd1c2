#pragma once
// Work run in a child process as an unprivileged user: permissions do not bind the superuser, so
// a test whose point is a permission that binds runs that work as somebody else.

#include <functional>
#include <string>
#include <sys/types.h>

namespace test_support {

inline constexpr uid_t kNobody = 65534;

// Whom permissions bind: nobody when this process is the superuser, else this process's user.
uid_t unprivileged_user();

// Runs `work` in a forked child, as `uid` (with the group of the same number and no other groups)
// when this process is the superuser, and gives the text it returned; "child failed" when the
// child could not report. The child ends without this process's exit handlers, so nothing of the
// parent's (temporary folders, say) is cleaned up twice.
std::string run_in_child_as(uid_t uid, const std::function<std::string()>& work);

}  // namespace test_support
