#pragma once
// Named pipes where a file is expected. Opening one for reading waits for a writer, so code that
// does not guard against them hangs; these helpers turn that hang into a failed test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/unique_fd.hpp"

namespace test_support {

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `call` on a thread of its own and gives what it returned. When it has not returned after
// 30 seconds the test fails, and the pipe's writing end is opened and closed again and again until
// the call ends: every reader waiting at `fifo` then reads an empty input. A reading end is held
// open and drained meanwhile, so that a writer waiting there goes on too, and the test process
// still comes to an end.
template <class Call>
auto call_with_hang_limit(const std::filesystem::path& fifo, Call call) -> decltype(call()) {
    std::packaged_task<decltype(call())()> task(std::move(call));
    auto result = task.get_future();
    const std::jthread runner(std::move(task));
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting at " << fifo << " after 30 s";
        const platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        char drained[4096];
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            while (reader.valid() && ::read(reader.get(), drained, sizeof drained) > 0) {
            }
        }
    }
    return result.get();
}

}  // namespace test_support
