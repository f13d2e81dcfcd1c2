#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct ChildEntry {
    pid_t pid;
    char state;  // as in /proc/PID/stat: 'Z' is a zombie
    std::string command;
};

// This process's children as /proc lists them, whatever their state (running or zombie).
std::vector<ChildEntry> child_processes();
// The same for the children of another process.
std::vector<ChildEntry> child_processes_of(pid_t parent);

}  // namespace test_support
