#include "test_support/child_processes.hpp"

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace test_support {

std::vector<ChildEntry> child_processes() { return child_processes_of(::getpid()); }

std::vector<ChildEntry> child_processes_of(pid_t self) {
    std::vector<ChildEntry> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Plain reads: a process may vanish while we look, and its stat then reads as an error.
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n <= 0) continue;
        const std::string stat(buffer, static_cast<std::size_t>(n));
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so split at the last ')'.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(rest >> state >> parent) || parent != self) continue;
        children.push_back({static_cast<pid_t>(std::atoi(name.c_str())), state, stat.substr(open + 1, close - open - 1)});
    }
    return children;
}

}  // namespace test_support
