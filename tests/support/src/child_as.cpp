/*
 * Runs work in a forked child, dropping to the given uid when run as root. The child's text
 * reaches the parent over a pipe, and the parent reads it until end of file and then reaps the
 * child.
 */
#include "test_support/child_as.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.hpp"

namespace test_support {

uid_t unprivileged_user() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

std::string run_in_child_as(uid_t uid, const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    platform::UniqueFd from_child(ends[0]);
    platform::UniqueFd to_parent(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        from_child.reset();
        // Groups are cleared and the gid is set before setuid, because once the uid is no longer
        // root the process may not change them.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
        const std::string text = work();
        ::_exit(::write(to_parent.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2);
    }
    // The parent must close its write end, or the read below never sees end of file.
    to_parent.reset();
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(from_child.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that failed to drop privileges or to write all its text exits with 2, which gives
    // "child failed".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

}  // namespace test_support
