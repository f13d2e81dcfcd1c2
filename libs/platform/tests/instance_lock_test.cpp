#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

// True when the lock was free and is now taken (and let go again at once).
bool free_now(const std::filesystem::path& file) {
    auto lock = InstanceLock::try_acquire(file);
    EXPECT_TRUE(lock.ok()) << lock.error().joined();
    return lock.ok() && lock->has_value();
}

// A process that holds the lock until it is killed; the lock outlives it as a file.
class Holder {
public:
    explicit Holder(const std::filesystem::path& file) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        UniqueFd read_end(fds[0]), write_end(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            auto lock = InstanceLock::try_acquire(file);
            const char taken = lock.ok() && lock->has_value() ? 'y' : 'n';
            if (::write(write_end.get(), &taken, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        write_end.reset();
        if (::read(read_end.get(), &taken_, 1) != 1) taken_ = '?';
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool took_it() const { return taken_ == 'y'; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    char taken_ = '?';
};

TEST(InstanceLock, RefusedWhileAnotherProcessHoldsItAndFreeOnceThatProcessIsKilled) {
    test_support::TempDir dir;
    const auto file = dir / "com.example.app" / "instance.lock";
    Holder holder(file);
    ASSERT_TRUE(holder.took_it());
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(free_now(file)) << "attempt " << attempt;

    holder.kill();
    // The dead holder's file stays behind and blocks nothing.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(free_now(file));
}

TEST(InstanceLock, HeldByTheObjectAloneNotByTheChildrenItStarts) {
    test_support::TempDir dir;
    const auto file = dir / "instance.lock";
    auto lock = InstanceLock::try_acquire(file);
    ASSERT_TRUE(lock.ok()) << lock.error().joined();
    ASSERT_TRUE(lock->has_value());
    // A second open of the same file, even in this process, is another holder.
    EXPECT_FALSE(free_now(file));

    auto child = ChildProcess::spawn("/bin/sleep", {"600"});
    ASSERT_TRUE(child.ok()) << child.error().joined();
    lock->reset();
    EXPECT_TRUE(free_now(file)) << "the child still holds the lock";
    child->kill();
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnError) {
    test_support::TempDir dir;
    { std::ofstream(dir / "plain file") << "x"; }
    auto lock = InstanceLock::try_acquire(dir / "plain file" / "app" / "instance.lock");
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().joined(),
              "creating " + (dir / "plain file" / "app").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace platform
