/*
 * Exercises the child-process layer: spawning with chosen stdio modes, capturing both output
 * streams, exit statuses, waiting, killing, releasing, moving ownership, pipe reads with and
 * without a time limit, and limits that end a child together with what it started. A shared
 * fixture checks in TearDown that no child process, running or zombie, is left after each test, so
 * every test must wait for, kill or release what it spawns. Helpers run short /bin/sh -c scripts.
 * Files under /proc reveal each child's descriptors, signal masks and run state.
 */
#include "platform/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/end_children.hpp"
#include "test_support/child_processes.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::filesystem::path kSh = "/bin/sh";

// Each entry reads "pid state command", so a failing TearDown shows which child was left behind.
std::vector<std::string> children_text() {
    std::vector<std::string> out;
    for (const auto& child : test_support::child_processes())
        out.push_back(std::to_string(child.pid) + " " + child.state + " " + child.command);
    return out;
}

// Every test must leave no child behind, neither running nor a zombie.
class ProcessTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(children_text(), IsEmpty()); }

    // On failure it records a test failure and returns an empty capture, so the later expectations
    // fail on the contents instead of touching an empty result.
    static CapturedOutput run_sh(const std::string& script) {
        auto output = run_and_capture(kSh, {"-c", script});
        EXPECT_TRUE(output.ok()) << output.error().joined();
        return output.ok() ? std::move(output).value() : CapturedOutput{};
    }

    // Throws on failure, which ends the test body at once, instead of handing back a child that
    // does not exist.
    static ChildProcess spawn_sh(const std::string& script, const SpawnOptions& options = {}) {
        auto child = ChildProcess::spawn(kSh, {"-c", script}, options);
        if (!child) throw std::runtime_error(child.error().joined());
        return std::move(child).value();
    }

    // Loops until read_full reports end of stream (0) or an error, so it returns only once the
    // writer has closed its end. On an error it quietly returns what was read so far.
    static std::string read_all(UniqueFd& fd) {
        std::string text;
        char buffer[4096];
        for (;;) {
            auto n = read_full(fd.get(), buffer, sizeof buffer);
            if (!n || *n == 0) return text;
            text.append(buffer, *n);
        }
    }
};

TEST_F(ProcessTest, ReadsMegabytesOnBothStreamsWithoutDeadlock) {
    // stderr first: a reader that drained stdout alone would stall on the full stderr pipe.
    const auto output = run_sh("yes e | head -c 1048576 >&2; yes o | head -c 1048576; yes e | head -c 10 >&2");
    EXPECT_TRUE(output.status.success()) << output.status.text();
    ASSERT_EQ(output.stdout_bytes.size(), 1048576u);
    // The expected size is the two stderr writes added together, 1048576 + 10. The 10-byte write
    // comes after the stdout megabyte, so it checks that stderr is still collected late in the
    // run.
    ASSERT_EQ(output.stderr_bytes.size(), 1048586u);
    EXPECT_EQ(output.stdout_bytes.find_first_not_of("o\n"), std::string::npos);
    EXPECT_EQ(output.stderr_bytes.find_first_not_of("e\n"), std::string::npos);
}

TEST_F(ProcessTest, ExitCodes) {
    // 255 is the largest code a shell exit can report; each code must come back unchanged, along
    // with both streams.
    for (int code : {0, 1, 3, 255}) {
        const auto output = run_sh("echo out; echo err >&2; exit " + std::to_string(code));
        EXPECT_EQ(output.status.kind, ExitStatus::Kind::Exited);
        EXPECT_EQ(output.status.number, code);
        EXPECT_EQ(output.status.text(), "exit code: " + std::to_string(code));
        EXPECT_EQ(output.status.success(), code == 0);
        EXPECT_EQ(output.stdout_bytes, "out\n");
        EXPECT_EQ(output.stderr_bytes, "err\n");
    }
}

TEST_F(ProcessTest, DeathBySignalIsAFailureWithItsName) {
    // $$ is the shell itself, so the shell dies of the signal, not a process it started.
    const auto output = run_sh("kill -SEGV $$");
    EXPECT_EQ(output.status.kind, ExitStatus::Kind::Signaled);
    EXPECT_EQ(output.status.text(), "signal: 11 (SIGSEGV)");
    EXPECT_FALSE(output.status.success());
}

TEST(ExitStatusText, NamesSignals) {
    const std::pair<int, const char*> cases[] = {
        {SIGKILL, "signal: 9 (SIGKILL)"}, {SIGABRT, "signal: 6 (SIGABRT)"}, {SIGPIPE, "signal: 13 (SIGPIPE)"},
        {SIGTERM, "signal: 15 (SIGTERM)"}, {SIGBUS, "signal: 7 (SIGBUS)"},
    };
    for (const auto& [number, text] : cases) {
        // Built directly, without any process, so only the text and success rules are checked.
        const ExitStatus status{ExitStatus::Kind::Signaled, number};
        EXPECT_EQ(status.text(), text);
        EXPECT_FALSE(status.success());
    }
    EXPECT_TRUE((ExitStatus{ExitStatus::Kind::Exited, 0}).success());
}

TEST_F(ProcessTest, MissingProgramIsAnOsError) {
    // A missing program is reported by spawn itself as an errno-based error value, not as a child
    // that later exits.
    auto child = ChildProcess::spawn("/nonexistent/tesmar-no-such-program", {});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().joined(), "No such file or directory (os error 2)");

    auto captured = run_and_capture("/nonexistent/tesmar-no-such-program", {"x"});
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.error().joined(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, ProgramWithoutExecutePermissionIsAnOsError) {
    test_support::TempDir dir;
    const auto program = dir / "not-executable";
    { std::ofstream(program) << "#!/bin/sh\nexit 0\n"; }
    auto child = ChildProcess::spawn(program, {});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().joined(), "Permission denied (os error 13)");
}

TEST_F(ProcessTest, ArgumentsArePassedUnchanged) {
    // "$0" prints "zero" because sh -c takes the first argument after the script as $0. The empty
    // string, the leading dash and the literal "$HOME" must all arrive exactly as given.
    auto output = run_and_capture(kSh, {"-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "-x", "$HOME"});
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(output->stdout_bytes, "[zero][a b][][-x][$HOME]");
}

TEST_F(ProcessTest, StandardInputIsDevNull) {
    // cat reads standard input to its end. With /dev/null that end comes at once, so "end" is
    // printed and the test does not hang.
    const auto output = run_sh("readlink /proc/$$/fd/0; cat; echo end");
    EXPECT_EQ(output.stdout_bytes, "/dev/null\nend\n");
}

TEST_F(ProcessTest, NullAndInheritedOutputs) {
    // The child reports on stderr what its fd 1 points to. With stdout set to Null that is
    // /dev/null, and the parent gets no stdout pipe at all.
    auto child = spawn_sh("echo \"$(readlink /proc/$$/fd/1)\" >&2; echo lost", {.stdout_mode = Stdio::Null});
    EXPECT_FALSE(child.stdout_fd().valid());
    EXPECT_EQ(read_all(child.stderr_fd()), "/dev/null\n");
    ASSERT_TRUE(child.wait().ok());

    // Inherit hands the test's own streams to the child, so again there are no pipe ends on the
    // parent's side.
    auto inherited = spawn_sh("exit 4", {.stdout_mode = Stdio::Inherit, .stderr_mode = Stdio::Inherit});
    EXPECT_FALSE(inherited.stdout_fd().valid());
    EXPECT_FALSE(inherited.stderr_fd().valid());
    EXPECT_EQ(inherited.wait()->text(), "exit code: 4");
}

// Blocks SIGUSR1 and ignores SIGUSR2 in this thread for the test's duration.
class UnusualSignalState {
public:
    // pthread_sigmask saves the previous mask and std::signal the previous handler, so the
    // destructor can restore both in reverse order.
    UnusualSignalState() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
        old_usr2_ = std::signal(SIGUSR2, SIG_IGN);
    }
    ~UnusualSignalState() {
        std::signal(SIGUSR2, old_usr2_);
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

private:
    sigset_t old_mask_;
    void (*old_usr2_)(int);
};

// Parses one hex mask field of /proc/<pid>/status, such as "SigBlk:\t0000000000000000": the 16
// characters after the name, the colon and the tab are read as hex. A missing field returns all
// bits set, so the check fails.
std::uint64_t status_mask(const std::string& status, const std::string& field) {
    const auto at = status.find(field + ":\t");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsAndEmptyMask) {
    // The test process ignores SIGPIPE (prepare_process) and now also blocks and ignores more.
    UnusualSignalState unusual;
    // cat prints its own /proc/self/status, so the masks shown are the ones the spawned child
    // began with after exec.
    auto output = run_and_capture("/bin/cat", {"/proc/self/status"});
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(status_mask(output->stdout_bytes, "SigBlk"), 0u);
    // glibc leaves its two internal real-time signals (32, 33) ignored; signals 1 to 31 count.
    EXPECT_EQ(status_mask(output->stdout_bytes, "SigIgn") & 0x7fffffffu, 0u);
}

// Resolves a /proc fd link to its target. On an error the error_code absorbs it and an empty
// string comes back.
std::string fd_target(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

TEST_F(ProcessTest, PipeEndsDoNotLeakIntoOtherChildren) {
    auto first = spawn_sh("exec sleep 30");
    // The targets of our own read ends are taken while the first child is still running. A second
    // child holding a descriptor with an equal target would mean the pipe end leaked into it.
    const std::string ours[] = {fd_target("/proc/self/fd/" + std::to_string(first.stdout_fd().get())),
                                fd_target("/proc/self/fd/" + std::to_string(first.stderr_fd().get()))};
    // Our read ends of the first child's pipes are open now; the second child must not hold them.
    const auto output = run_sh("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
    // The first child is killed only after the second child's listing, so its pipes stayed open
    // for the whole check.
    first.kill();
    std::istringstream lines(output.stdout_bytes);
    std::string fd, target;
    std::map<std::string, std::string> targets;
    while (lines >> fd >> target) targets[fd] = target;
    for (const auto& [child_fd, child_target] : targets) {
        EXPECT_NE(child_target, ours[0]) << "fd " << child_fd;
        EXPECT_NE(child_target, ours[1]) << "fd " << child_fd;
    }
    EXPECT_THAT(targets["0"], "/dev/null");
    EXPECT_THAT(targets["1"], ::testing::StartsWith("pipe:"));
    EXPECT_THAT(targets["2"], ::testing::StartsWith("pipe:"));
}

TEST_F(ProcessTest, WaitIsRepeatableAndKillAfterReapIsHarmless) {
    auto child = spawn_sh("exit 7");
    // After the first wait the status is kept. Later calls to wait and try_wait return the same
    // exit code, and calling kill and release on a reaped child does not disturb that result.
    auto first = child.wait();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->text(), "exit code: 7");
    EXPECT_TRUE(child.reaped());
    child.kill();
    child.release();
    EXPECT_EQ(child.wait()->text(), "exit code: 7");
    EXPECT_EQ(child.try_wait()->text(), "exit code: 7");
}

TEST_F(ProcessTest, KillEndsARunningChildAndReapsIt) {
    auto child = spawn_sh("exec sleep 30");
    // try_wait returns no value while the child is still running, and it does not block.
    EXPECT_FALSE(child.try_wait().has_value());
    EXPECT_FALSE(child.reaped());
    // kill also reaps, so reaped() is true at once and wait reports SIGKILL.
    child.kill();
    EXPECT_TRUE(child.reaped());
    EXPECT_EQ(child.wait()->text(), "signal: 9 (SIGKILL)");
}

TEST_F(ProcessTest, TryWaitReapsAnEndedChild) {
    auto child = spawn_sh("exit 2");
    // Reading stdout to end of stream first means the child has at least closed its output.
    // try_wait is then polled every millisecond until it returns a status.
    EXPECT_EQ(read_all(child.stdout_fd()), "");
    std::optional<ExitStatus> status;
    while (!(status = child.try_wait())) ::usleep(1000);
    EXPECT_EQ(status->text(), "exit code: 2");
    EXPECT_TRUE(child.reaped());
}

TEST_F(ProcessTest, ReleaseKillsAChildThatIgnoresItsClosedPipes) {
    // The trap makes the shell ignore SIGPIPE, SIGHUP and SIGTERM, and ignored signals stay
    // ignored across exec into sleep. Only SIGKILL can end it, so release must fall back to that
    // and then reap.
    auto child = spawn_sh("trap '' PIPE HUP TERM; exec sleep 30");
    child.release();
    EXPECT_TRUE(child.reaped());
    EXPECT_EQ(child.wait()->text(), "signal: 9 (SIGKILL)");
}

TEST_F(ProcessTest, ReleaseLetsAChildEndByItselfWhenItsPipesClose) {
    // The child dies of SIGPIPE once we close its stdout; had it inherited our ignored SIGPIPE it
    // would loop on write errors until killed.
    auto child = spawn_sh("while :; do echo x; done");
    // Reading one byte proves the loop is already writing before release closes the pipe.
    char byte;
    ASSERT_EQ(*read_full(child.stdout_fd().get(), &byte, 1), 1u);
    child.release();
    EXPECT_EQ(child.wait()->text(), "signal: 13 (SIGPIPE)");
}

// Moving transfers the pid, so only one object acts on the child. Assigning over scoped releases
// its first child, and leaving the block releases the second; TearDown then checks that both are
// gone.
TEST_F(ProcessTest, DestructorReleasesAndMovesKeepOneOwner) {
    auto child = spawn_sh("exec sleep 30");
    const pid_t pid = child.pid();
    ChildProcess moved = std::move(child);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_FALSE(moved.try_wait().has_value());
    {
        ChildProcess scoped = std::move(moved);
        EXPECT_EQ(scoped.pid(), pid);
        auto other = spawn_sh("exec sleep 30");
        scoped = std::move(other);  // releases the first child
        EXPECT_NE(scoped.pid(), pid);
    }
}

TEST_F(ProcessTest, TakenPipeOutlivesTheChildObject) {
    UniqueFd out;
    {
        auto child = spawn_sh("echo hello; exit 0");
        // take_stdout moves the read end out and leaves the child's own descriptor invalid. After
        // the wait, and after the child object is gone, the pipe still holds the buffered
        // "hello\n".
        out = child.take_stdout();
        EXPECT_FALSE(child.stdout_fd().valid());
        ASSERT_TRUE(child.wait().ok());
    }
    EXPECT_EQ(read_all(out), "hello\n");
}

TEST_F(ProcessTest, ReadFullCollectsPiecesUntilFullOrEnd) {
    // The sleeps split the output into three writes. read_full keeps reading across the first two
    // until its 6 bytes are full; the next call returns the 2-byte rest at end of stream, and the
    // call after that returns 0.
    auto child = spawn_sh("printf abc; sleep 0.05; printf def; sleep 0.05; printf gh");
    char buffer[16] = {};
    auto first = read_full(child.stdout_fd().get(), buffer, 6);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::string(buffer, *first), "abcdef");
    auto rest = read_full(child.stdout_fd().get(), buffer, sizeof buffer);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(std::string(buffer, *rest), "gh");
    EXPECT_EQ(*read_full(child.stdout_fd().get(), buffer, sizeof buffer), 0u);
    EXPECT_TRUE(child.wait()->success());
}

TEST_F(ProcessTest, ReadFullReportsABadDescriptor) {
    char byte;
    // -1 is never a valid descriptor, so the read fails with EBADF and the error carries its text.
    auto result = read_full(-1, &byte, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().joined(), "Bad file descriptor (os error 9)");
}


// ---- limits and contained children ----

// True once the process no longer runs (gone, or a zombie waiting for its new parent).
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The command name in /proc/<pid>/stat sits in parentheses and may itself contain ')' or
    // spaces, so the code finds the last ')' and reads the state letter two characters later: "123
    // (sleep) Z ..." gives 'Z'. A missing file means the process is gone.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls through eventually, because a killed process can take a moment to vanish or turn into a
// zombie.
bool ended_soon(pid_t pid) {
    return test_support::eventually([&] { return process_ended(pid); });
}

// Waits until the shell has written the background pid into the file. If it never does, 0 is
// returned, which the callers' ASSERT_GT catches.
pid_t pid_in(const std::filesystem::path& file) {
    pid_t pid = 0;
    test_support::eventually([&] { return std::ifstream(file) >> pid && pid > 0; });
    return pid;
}

TEST_F(ProcessTest, CaptureLimitsKillTheChildAndWhatItStarted) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        const char* script;  // "$1" is where the started background process writes its pid
        // The first field is a time limit and the second a byte limit. {1500ms, {}} sets only the
        // time; {{}, 1 << 20} sets only the byte count, 1048576, which the error text repeats.
        CaptureLimits limits;
        std::string error;
    } cases[] = {
        {"never ends", "sleep 60 & echo $! > \"$1\"; exec sleep 60", {1500ms, {}}, "did not finish within 1.5 s"},
        {"ends but leaves its output open", "sleep 60 & echo $! > \"$1\"; exit 0", {1500ms, {}},
         "did not finish within 1.5 s"},
        {"closes its output but runs on", "exec >/dev/null 2>&1; sleep 60 & echo $! > \"$1\"; exec sleep 60",
         {1500ms, {}}, "did not finish within 1.5 s"},
        {"writes without end", "sleep 60 >/dev/null & echo $! > \"$1\"; exec yes", {{}, 1 << 20},
         "wrote more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto started = std::chrono::steady_clock::now();
        // "sh" becomes $0 and the pid file path becomes $1, which is the "$1" the scripts write
        // to.
        const auto output = run_and_capture(kSh, {"-c", c.script, "sh", (dir / "pid").string()}, c.limits);
        ASSERT_FALSE(output.ok());
        EXPECT_EQ(output.error().joined(), c.error);
        // Long before the children's 60 s: the limit ended them, not their own end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        const pid_t background = pid_in(dir / "pid");
        ASSERT_GT(background, 0);
        // The background sleep was started by the child, not by the test, so its end shows that
        // the limit also reached the child's descendants.
        EXPECT_TRUE(ended_soon(background));
    }
}

TEST_F(ProcessTest, WhatAFinishedToolLeftRunningIsEnded) {
    test_support::TempDir dir;
    // The shell exits while its background sleep is cut off from all of its streams, so the
    // capture finishes normally. The leftover process must still be ended.
    const auto output = run_sh("sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + (dir / "pid").string() + "; echo done");
    EXPECT_EQ(output.stdout_bytes, "done\n");
    const pid_t background = pid_in(dir / "pid");
    ASSERT_GT(background, 0);
    EXPECT_TRUE(ended_soon(background));
}

TEST_F(ProcessTest, AnUncontainedChildsOwnChildrenAreLeftAlone) {
    test_support::TempDir dir;
    // A plain spawn, neither contained nor captured: the background sleep must outlive the shell's
    // end, and the test kills it itself at the end.
    auto child = spawn_sh("sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + (dir / "pid").string());
    ASSERT_TRUE(child.wait().ok());
    const pid_t background = pid_in(dir / "pid");
    ASSERT_GT(background, 0);
    EXPECT_FALSE(process_ended(background));
    ::kill(background, SIGKILL);
}

TEST_F(ProcessTest, EndingChildrenNowKillsAndReapsWhatTheyStarted) {
    test_support::TempDir dir;
    SpawnOptions options;
    // contained marks the child so that end_children_now can reach the processes it starts.
    options.contained = true;
    auto child = ChildProcess::spawn(
        kSh, {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > \"$1\"; exec sleep 60", "sh", (dir / "pid").string()},
        options);
    ASSERT_TRUE(child.ok()) << child.error().joined();
    const pid_t background = pid_in(dir / "pid");
    ASSERT_GT(background, 0);

    // Ends the contained child and what it started, and reaps the direct child. That is why its
    // /proc entry is gone and the later wait fails with ECHILD.
    end_children_now();
    // Reaped here, not left as a zombie: no trace of it remains.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child->pid())));
    EXPECT_TRUE(ended_soon(background));
    // Its owner learns that the child is gone instead of waiting for it.
    const auto waited = child->wait();
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().joined(), "No child processes (os error 10)");
}

TEST_F(ProcessTest, ReadWithinGivesUpAfterSilence) {
    using namespace std::chrono_literals;
    auto child = spawn_sh("printf abc; exec sleep 60");
    char buffer[8];
    // The child writes 3 bytes and then sleeps, so the 8-byte buffer never fills and no end of
    // stream arrives. After 200 ms of that, the call succeeds with an empty optional even though 3
    // bytes did arrive.
    const auto silent = read_full_within(child.stdout_fd().get(), buffer, sizeof buffer, 200ms);
    ASSERT_TRUE(silent.ok());
    EXPECT_FALSE(silent->has_value());
    child.kill();

    auto ended = spawn_sh("printf abc");
    // Here the writer exits, so end of stream comes before the limit and the 3 bytes come back as
    // a count.
    const auto read = read_full_within(ended.stdout_fd().get(), buffer, sizeof buffer, test_support::kHangLimit);
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ(std::string(buffer, **read), "abc");
    ASSERT_TRUE(ended.wait().ok());
}

TEST(DurationText, WholeAndFractionalSeconds) {
    using std::chrono::milliseconds;
    // Whole seconds print with no fraction, and fractions keep only their significant digits: 1250
    // ms gives "1.25 s" and 5 ms gives "0.005 s".
    EXPECT_EQ(duration_text(milliseconds(30000)), "30 s");
    EXPECT_EQ(duration_text(milliseconds(300)), "0.3 s");
    EXPECT_EQ(duration_text(milliseconds(1250)), "1.25 s");
    EXPECT_EQ(duration_text(milliseconds(5)), "0.005 s");
}

}  // namespace
}  // namespace platform
