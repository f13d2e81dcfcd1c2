#pragma once
// desktop-backend-harness as a child with both pipes: a test sends it command lines and reads its
// answers and events line by line while it runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace desktop_test {

// The harness as a child with both pipes, read line by line.
class Harness {
public:
    // `args` follow the program's name on its command line.
    explicit Harness(const std::vector<std::string>& args = {}) {
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(HARNESS)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, HARNESS, &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Harness() {
        close_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }

    pid_t pid() const { return pid_; }

    // The most resident memory the harness has had so far, in KiB (VmHWM); nothing when unknown.
    std::optional<std::uint64_t> peak_memory_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
        }
        return std::nullopt;
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // The next output line, or nothing at the end of the output or after the time-out.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                lines_.push_back(line);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Lines up to and including the first that `stop` accepts.
    std::vector<nlohmann::ordered_json> read_until(const std::function<bool(const nlohmann::ordered_json&)>& stop) {
        std::vector<nlohmann::ordered_json> seen;
        while (auto line = next_line()) {
            seen.push_back(nlohmann::ordered_json::parse(*line));
            if (stop(seen.back())) return seen;
        }
        ADD_FAILURE() << "the harness ended or went quiet before the expected line";
        return seen;
    }

    // Closes the input and collects what is left until the harness exits; its exit status.
    int finish(std::vector<nlohmann::ordered_json>& rest) {
        close_input();
        while (auto line = next_line()) rest.push_back(nlohmann::ordered_json::parse(*line));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace desktop_test
