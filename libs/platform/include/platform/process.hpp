#pragma once
// Child processes with pipes. A child starts with standard input from /dev/null, its pipe ends
// close-on-exec and its signal dispositions reset to the defaults.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int number = 0;  // exit code or signal number

    // A death by signal is always a failure.
    bool success() const { return kind == Kind::Exited && number == 0; }
    // "exit code: N", or "signal: N (SIGNAME)".
    std::string text() const;
};

enum class Stdio { Pipe, Null, Inherit };

struct SpawnOptions {
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    // A tool that must not outlive its work: it leads a process group of its own, and whatever it
    // left in that group is killed once it ends, when it is killed, and when this process dies of
    // a signal that end_children_on_termination() handles.
    bool contained = false;
};

class ChildProcess {
public:
    // `args` excludes the program itself; argv[0] is the program's path.
    static common::Result<ChildProcess> spawn(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const SpawnOptions& options = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Releases the child: see release().
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    bool reaped() const { return status_.has_value(); }

    // The read ends of the pipes; take_* hands ownership to the caller (for a reader thread).
    UniqueFd& stdout_fd() { return stdout_; }
    UniqueFd& stderr_fd() { return stderr_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child ends and reaps it; repeated calls give the same status.
    common::Result<ExitStatus> wait();
    // The status if the child has ended (reaping it), else nothing.
    std::optional<ExitStatus> try_wait();
    // SIGKILL (to the whole group of a contained child), only while the child has not been reaped
    // (a reaped pid may belong to another process by now), then reaps it.
    void kill();
    // Closes our pipe ends, gives the child a short grace period to end, kills it if it has not,
    // and reaps it, so that no zombie is ever left.
    void release();

private:
    ChildProcess() = default;
    // Reaps the child if it has ended (with `block`, once it ends); true when reaped.
    common::Result<bool> reap(bool block);
    // The pid is no longer ours.
    void forget();

    pid_t pid_ = -1;
    bool contained_ = false;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> status_;
};

struct CapturedOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct CaptureLimits {
    std::optional<std::chrono::milliseconds> time_limit;  // for the whole run
    std::optional<std::size_t> output_limit;              // bytes of standard output and error together
};

// Runs a program to completion as a contained child, reading its standard output and error
// together (no deadlock whatever either writes), and waits for it. Past a limit the child and
// what it started are killed and the call fails with "did not finish within {}" or
// "wrote more than {} bytes".
common::Result<CapturedOutput> run_and_capture(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const CaptureLimits& limits = {});

// Reads until the buffer is full or the end of the stream; retries on EINTR. Returns the number
// of bytes read (less than requested only at the end of the stream).
common::Result<std::size_t> read_full(int fd, void* buffer, std::size_t size);
// The same, but nothing when no byte arrives for `silence_limit` (kNoSilenceLimit: wait as long
// as it takes).
inline constexpr std::chrono::milliseconds kNoSilenceLimit{-1};
common::Result<std::optional<std::size_t>> read_full_within(int fd, void* buffer, std::size_t size,
                                                            std::chrono::milliseconds silence_limit);

// "30 s", "1.5 s": a limit as the error texts show it.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace platform
