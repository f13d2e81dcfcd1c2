/*
 * Starts child programs with posix_spawn and manages how they end. spawn resets every signal,
 * points stdin at /dev/null and makes each output inherited, /dev/null or a pipe. A contained
 * child leads its own process group, recorded in live_children so a signal handler can kill it.
 * wait, try_wait, kill and release all go through reap, which peeks with WNOWAIT and kills the
 * group before reaping. run_and_capture spawns contained, reads both pipes under time and size
 * limits, then waits, killing the child on any failure.
 */
#include "platform/process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "live_children.hpp"
#include "platform/os_error.hpp"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace platform {

namespace {

using namespace std::chrono_literals;

// How long release() lets a child end by itself once its pipes are closed.
constexpr auto kReleaseGrace = 300ms;
// With the 300 ms grace, release makes about 30 tries before it kills.
constexpr auto kReleasePollInterval = 10ms;

std::string signal_name(int number) {
    // sigabbrev_np gives "TERM" for SIGTERM, so the name becomes "SIGTERM"; it gives null for
    // numbers it does not know.
    if (const char* abbrev = ::sigabbrev_np(number)) return std::string("SIG") + abbrev;
    // Real-time signals have no abbreviation; they are named by their offset, e.g. "SIGRTMIN+2".
    if (number >= SIGRTMIN && number <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
    return "unknown";
}

// reap waits without WUNTRACED, so only exited or signaled states arrive here.
ExitStatus status_from_wait(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::Signaled, WTERMSIG(raw)};
    return {ExitStatus::Kind::Exited, WEXITSTATUS(raw)};
}

// The spawn attributes and file actions, destroyed whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Every signal back to its default disposition and nothing blocked: an ignored SIGPIPE or a
    // blocked signal of ours must not change how the child behaves.
    // With `own_group`, the child leads a new process group.
    int prepare_attributes(bool own_group) {
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
        // The attributes take effect only with their flags: without POSIX_SPAWN_SETSIGDEF the
        // default set would be ignored.
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            // Group 0 makes the child's group id equal its pid, which is why killpg(pid_) later
            // reaches the whole group.
            if (int rc = ::posix_spawnattr_setpgroup(&attr_, 0)) return rc;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return ::posix_spawnattr_setflags(&attr_, flags);
    }
    int open_null(int child_fd, int flags) {
        // These wrappers return the error number (0 on success), which callers hand to os_error.
        return ::posix_spawn_file_actions_addopen(&actions_, child_fd, "/dev/null", flags, 0);
    }
    int dup_to(int fd, int child_fd) { return ::posix_spawn_file_actions_adddup2(&actions_, fd, child_fd); }

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

common::Result<Pipe> make_pipe() {
    int fds[2];
    // Both ends are close-on-exec, so other children spawned meanwhile do not inherit them; only
    // the dup2'd copy in this child stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Sets up one of the child's output streams; `ours` receives the read end of a pipe.
common::Result<void> plan_output(SpawnSetup& setup, Stdio mode, int child_fd, UniqueFd& ours,
                                 UniqueFd& theirs) {
    int rc = 0;
    switch (mode) {
    // No file action is added; the child shares this process's stream.
    case Stdio::Inherit:
        return {};
    case Stdio::Null:
        rc = setup.open_null(child_fd, O_WRONLY);
        break;
    case Stdio::Pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::move(pipe).error();
        // dup2 in the child clears close-on-exec on the copy only.
        rc = setup.dup_to(pipe->write_end.get(), child_fd);
        // `theirs` must stay open until posix_spawn runs the dup2; once spawn returns it is
        // closed, so only the child writes and the reader sees end of file when the child's copy
        // closes.
        ours = std::move(pipe->read_end);
        theirs = std::move(pipe->write_end);
        break;
    }
    }
    if (rc != 0) return os_error(rc);
    return {};
}

}  // namespace

std::string ExitStatus::text() const {
    if (kind == Kind::Exited) return "exit code: " + std::to_string(number);
    return "signal: " + std::to_string(number) + " (" + signal_name(number) + ")";
}

common::Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 const SpawnOptions& options) {
    SpawnSetup setup;
    if (int rc = setup.prepare_attributes(options.contained)) return os_error(rc);
    // stdin is always /dev/null, so a child cannot wait on or consume this process's input.
    if (int rc = setup.open_null(STDIN_FILENO, O_RDONLY)) return os_error(rc);

    ChildProcess child;
    UniqueFd child_stdout;
    UniqueFd child_stderr;
    if (auto planned = plan_output(setup, options.stdout_mode, STDOUT_FILENO, child.stdout_, child_stdout); !planned)
        return std::move(planned).error();
    if (auto planned = plan_output(setup, options.stderr_mode, STDERR_FILENO, child.stderr_, child_stderr); !planned)
        return std::move(planned).error();

    const std::string program_text = program.string();
    std::vector<char*> argv;
    // Room for the program path, the arguments and the terminating null that exec requires.
    argv.reserve(args.size() + 2);
    // posix_spawn takes char* const[], hence the const_cast; the strings are not written to.
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // glibc reports a failed exec (missing program, no permission) through the return value.
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno.
    if (int rc = ::posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attr(), argv.data(), environ))
        return os_error(rc);
    child.pid_ = pid;
    child.contained_ = options.contained;
    // Recorded only once a pid exists; a full table leaves the child unrecorded.
    if (child.contained_) live_children::add(pid);
    return child;
}

// The moved-from object gets pid -1, so its destructor's release leaves the child alone.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      contained_(other.contained_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is released (pipes closed, waited for or killed) before another is
        // taken over.
        release();
        pid_ = std::exchange(other.pid_, -1);
        contained_ = other.contained_;
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

common::Result<bool> ChildProcess::reap(bool block) {
    // The status is cached, so waiting again after a reap returns it at once.
    if (status_) return true;
    // ECHILD when there is no child: moved from, or forgotten after a failed wait.
    if (pid_ < 0) return os_error(ECHILD);
    // Looks first without reaping: while the ended child is unreaped its pid, and so its group,
    // cannot be anyone else's, and what it left running in the group goes with it.
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int error = errno;
        // Someone else reaped it: the pid is no longer ours to signal.
        forget();
        return os_error(error);
    }
    // With WNOHANG and nothing ended, si_pid stays zero (info was zeroed), meaning still running.
    if (info.si_pid == 0) return false;
    // Killed while the leader is still a zombie, so the group id cannot yet belong to anyone else.
    if (contained_) ::killpg(pid_, SIGKILL);
    int raw = 0;
    pid_t reaped;
    do {
        // This reap cannot block long: waitid already saw the child end.
        reaped = ::waitpid(pid_, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        const int error = errno;
        forget();
        return os_error(error);
    }
    // Unrecorded only after the reap, so until then a signal handler's kill_all still reaches the
    // group.
    if (contained_) live_children::remove(pid_);
    status_ = status_from_wait(raw);
    return true;
}

void ChildProcess::forget() {
    if (contained_) live_children::remove(pid_);
    pid_ = -1;
}

common::Result<ExitStatus> ChildProcess::wait() {
    if (auto reaped = reap(true); !reaped) return std::move(reaped).error();
    return *status_;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    auto reaped = reap(false);
    // Both a failure and a child still running give nothing.
    if (!reaped || !*reaped) return std::nullopt;
    return status_;
}

void ChildProcess::kill() {
    if (status_ || pid_ < 0) return;
    // A contained child's whole group: what it started dies with it.
    if (contained_)
        ::killpg(pid_, SIGKILL);
    else
        ::kill(pid_, SIGKILL);
    (void)reap(true);
}

void ChildProcess::release() {
    // Closing the pipes first lets a child blocked on writing get EPIPE or SIGPIPE, so it may end
    // within the grace.
    stdout_.reset();
    stderr_.reset();
    if (status_ || pid_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kReleaseGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        auto reaped = reap(false);
        // Stops on an error (the pid then forgotten) or once the child has ended and been reaped.
        if (!reaped || *reaped) return;
        std::this_thread::sleep_for(kReleasePollInterval);
    }
    // Still running after the grace: SIGKILL and a blocking reap.
    kill();
}

common::Result<std::size_t> read_full(int fd, void* buffer, std::size_t size) {
    // Without a silence limit, read_full_within never answers an empty optional, so the optional
    // is always set here.
    auto read = read_full_within(fd, buffer, size, kNoSilenceLimit);
    if (!read) return std::move(read).error();
    return **read;
}

common::Result<std::optional<std::size_t>> read_full_within(int fd, void* buffer, std::size_t size,
                                                            std::chrono::milliseconds silence_limit) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // poll runs before every read, so the limit applies to each wait for data, not to the
        // whole read.
        if (silence_limit != kNoSilenceLimit) {
            pollfd polled{fd, POLLIN, 0};
            const int ready = ::poll(&polled, 1, static_cast<int>(silence_limit.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return last_os_error();
            }
            if (ready == 0) return std::optional<std::size_t>();
        }
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        // At end of file the loop stops early; the count returned is then below `size`.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return std::optional<std::size_t>(done);
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (const auto rest = ms % 1000; rest != 0) {
        // Example: 1500 ms gives rest 500, to_string(1500) is "1500", substr(1) is "500", zeros
        // stripped to "5", so "1.5 s"; 1005 ms gives "1.005 s".
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

namespace {

using Clock = std::chrono::steady_clock;

common::Error time_limit_error(std::chrono::milliseconds limit) {
    return common::Error("did not finish within " + duration_text(limit));
}

// Milliseconds left for poll(), -1 (no limit) without a deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    // Rounded up, so 0.4 ms left becomes 1 rather than a zero timeout that would end the run
    // early; a passed deadline clamps to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Reads both streams to their ends at the same time, so that a child filling one pipe while we
// wait on the other can never stall.
common::Result<void> read_both(UniqueFd& out, std::string& out_bytes, UniqueFd& err, std::string& err_bytes,
                               const CaptureLimits& limits, const std::optional<Clock::time_point>& deadline) {
    struct Stream {
        UniqueFd* fd;
        std::string* bytes;
    };
    const std::array<Stream, 2> streams{{{&out, &out_bytes}, {&err, &err_bytes}}};
    std::array<char, 65536> chunk;
    while (out.valid() || err.valid()) {
        std::array<pollfd, 2> polled{};
        // A stream already at its end gives a negative descriptor, which poll ignores and the loop
        // below skips.
        for (std::size_t i = 0; i < streams.size(); ++i) polled[i] = {streams[i].fd->get(), POLLIN, 0};
        const int ready = ::poll(polled.data(), polled.size(), poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        // A zero result needs a finite timeout, which exists only with a deadline, so time_limit
        // is set here.
        if (ready == 0) return time_limit_error(*limits.time_limit);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            // revents may be only POLLHUP or POLLERR; the read then returns 0 or an error.
            const ssize_t n = ::read(polled[i].fd, chunk.data(), chunk.size());
            if (n < 0) {
                // An interrupted read moves on; the stream is polled again next round.
                if (errno == EINTR) continue;
                return last_os_error();
            }
            if (n == 0)
                streams[i].fd->reset();
            else
                streams[i].bytes->append(chunk.data(), static_cast<std::size_t>(n));
        }
        // The limit covers both streams together and is checked after each round; the caller kills
        // the child when it is exceeded.
        if (limits.output_limit && out_bytes.size() + err_bytes.size() > *limits.output_limit)
            return common::Error("wrote more than " + std::to_string(*limits.output_limit) + " bytes");
    }
    return {};
}

// Waits for the child, at most until the deadline.
common::Result<ExitStatus> wait_until(ChildProcess& child, const CaptureLimits& limits,
                                      const std::optional<Clock::time_point>& deadline) {
    // No deadline: a plain blocking wait.
    if (!deadline) return child.wait();
    for (;;) {
        if (auto status = child.try_wait()) return *status;
        if (Clock::now() >= *deadline) return time_limit_error(*limits.time_limit);
        // waitpid has no timeout, so the child is polled every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

common::Result<CapturedOutput> run_and_capture(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, const CaptureLimits& limits) {
    std::optional<Clock::time_point> deadline;
    // One deadline covers both reading and waiting, so time_limit bounds the whole run.
    if (limits.time_limit) deadline = Clock::now() + *limits.time_limit;
    SpawnOptions options;
    // Contained, so a kill takes the whole group and a terminating signal reaches it through
    // live_children.
    options.contained = true;
    auto child = ChildProcess::spawn(program, args, options);
    if (!child) return std::move(child).error();
    CapturedOutput output;
    auto read = read_both(child->stdout_fd(), output.stdout_bytes, child->stderr_fd(), output.stderr_bytes, limits,
                          deadline);
    if (!read) {
        // kill also reaps, so the failed child leaves no zombie.
        child->kill();
        return std::move(read).error();
    }
    auto status = wait_until(*child, limits, deadline);
    if (!status) {
        child->kill();
        return std::move(status).error();
    }
    output.status = *status;
    return output;
}

}  // namespace platform
