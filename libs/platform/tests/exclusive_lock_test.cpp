/*
 * Tests the file and folder locks of ExclusiveLock, whose result is an error or an optional lock
 * that is empty when another holder has it. A forked Holder keeps a lock across processes until it
 * is killed. Other tests check that a second open in this process is refused and that a child
 * started while the lock is held does not keep it. They also check that missing parent folders are
 * made or their failure reported, and that a path holding anything but a regular file is refused
 * with nothing changed.
 */
#include "platform/exclusive_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

using Take = common::Result<std::optional<ExclusiveLock>> (*)(const std::filesystem::path&);

// True when the lock was free and is now taken (and let go again at once).
bool free_now(const std::filesystem::path& path, Take take = ExclusiveLock::try_lock_file) {
    auto lock = take(path);
    EXPECT_TRUE(lock.ok()) << lock.error().joined();
    return lock.ok() && lock->has_value();
}

// A process that holds the lock until it is killed; the lock outlives it as a file.
class Holder {
public:
    // The child takes the lock, reports y or n through the pipe, then waits forever. The parent
    // reads that byte, so the lock is settled before the constructor returns.
    explicit Holder(const std::filesystem::path& file) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        UniqueFd read_end(fds[0]), write_end(fds[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            auto lock = ExclusiveLock::try_lock_file(file);
            const char taken = lock.ok() && lock->has_value() ? 'y' : 'n';
            // _exit leaves the child without running the process's exit handlers.
            if (::write(write_end.get(), &taken, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        // With its own write end closed, the parent's read sees end of file if the child dies
        // first, and taken_ becomes ?.
        write_end.reset();
        if (::read(read_end.get(), &taken_, 1) != 1) taken_ = '?';
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool took_it() const { return taken_ == 'y'; }
    void kill() {
        // Skips a holder already killed or never forked; kill with -1 would signal every process
        // the caller may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    char taken_ = '?';
};

TEST(LockFile, RefusedWhileAnotherProcessHoldsItAndFreeOnceThatProcessIsKilled) {
    test_support::TempDir dir;
    // The lock file sits in a folder that does not exist yet, so taking the lock must make that
    // folder first.
    const auto file = dir / "com.example.app" / "instance.lock";
    Holder holder(file);
    ASSERT_TRUE(holder.took_it());
    // A refused attempt leaves the lock as it was, so the second attempt is refused too.
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(free_now(file)) << "attempt " << attempt;

    holder.kill();
    // The dead holder's file stays behind and blocks nothing.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(free_now(file));
}

TEST(ExclusiveLock, HeldByTheObjectAloneNotByTheChildrenItStarts) {
    struct Case {
        const char* name;
        Take take;
        const char* entry;  // locked inside the temporary folder; empty: the folder itself
    };
    for (const auto& c : {Case{"file", ExclusiveLock::try_lock_file, "instance.lock"},
                          Case{"folder", ExclusiveLock::try_lock_folder, ""}}) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto path = dir / c.entry;
        auto lock = c.take(path);
        ASSERT_TRUE(lock.ok()) << lock.error().joined();
        ASSERT_TRUE(lock->has_value());
        // A second open of the same file or folder, even in this process, is another holder.
        EXPECT_FALSE(free_now(path, c.take));

        auto child = ChildProcess::spawn("/bin/sleep", {"600"});
        ASSERT_TRUE(child.ok()) << child.error().joined();
        lock->reset();
        EXPECT_TRUE(free_now(path, c.take)) << "the child still holds the lock";
        child->kill();
    }
}

TEST(LockFile, AFolderThatCannotBeMadeIsAnError) {
    test_support::TempDir dir;
    { std::ofstream(dir / "plain file") << "x"; }
    auto lock = ExclusiveLock::try_lock_file(dir / "plain file" / "app" / "instance.lock");
    ASSERT_FALSE(lock.ok());
    // The error names the folder that could not be made under the plain file, with the OS error
    // text and number.
    EXPECT_EQ(lock.error().joined(),
              "creating " + (dir / "plain file" / "app").string() + ": Not a directory (os error 20)");
}

// Every entry under `root` with its type, and a file's bytes or a link's target: what a call
// must leave exactly as it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto& path = entry.path();
        // Keys are paths relative to root, so two snapshots of the same tree compare equal.
        std::string& what = entries[path.lexically_relative(root).string()];
        // Links are checked first because is_regular_file follows them. A link is recorded by its
        // target, so a write through it shows up in the target's own entry.
        if (entry.is_symlink()) {
            what = "link to " + std::filesystem::read_symlink(path).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            what = "file: " + std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            what = entry.is_directory() ? "folder" : "other";
        }
    }
    return entries;
}

TEST(LockFile, NothingButARegularFileIsTakenAndNothingIsChangedThrough) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Makes the thing at the lock file's path.
        std::function<void(const fs::path&)> make;
        const char* kind;
    };
    const std::vector<Case> cases{
        // Followed, the link would have its target made beside it.
        {"link to a missing file",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere.lock", p); }, "a symbolic link"},
        {"link to a file",
         [](const fs::path& p) {
             std::ofstream(p.parent_path() / "precious.txt") << "keep these bytes";
             fs::create_symlink("precious.txt", p);
         },
         "a symbolic link"},
        {"folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             std::ofstream(p / "inside") << "x";
         },
         "a folder"},
        {"named pipe", [](const fs::path& p) { ASSERT_TRUE(test_support::make_fifo(p)); }, "a named pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto file = dir / "instance.lock";
        c.make(file);
        const auto before = snapshot(dir.path());
        // A named pipe at the path could hold up a blocking open, so the call runs under a hang
        // limit.
        auto lock = test_support::call_with_hang_limit(file, [&] { return ExclusiveLock::try_lock_file(file); });
        // Any success fails the case, reporting whether the lock was taken.
        if (lock.ok()) ADD_FAILURE() << "taken: " << lock->has_value();
        else EXPECT_EQ(lock.error().joined(), "opening " + file.string() + ": " + c.kind + ", not a regular file");
        // Nothing may be made, removed or rewritten, whether through a link or inside a folder.
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(LockedFolder, LeavesNothingInTheFolder) {
    test_support::TempDir dir;
    auto lock = ExclusiveLock::try_lock_folder(dir.path());
    ASSERT_TRUE(lock.ok() && lock->has_value());
    // The folder lock adds no entry inside the folder it locks.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LockedFolder, OnlyAnExistingFolderCanBeLocked) {
    test_support::TempDir dir;
    { std::ofstream(dir / "plain file") << "x"; }
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir / "plain file", "Not a directory (os error 20)"},
    };
    for (const auto& [path, text] : cases) {
        auto lock = ExclusiveLock::try_lock_folder(path);
        ASSERT_FALSE(lock.ok()) << path;
        // The error names the path with the OS error text and number, and no folder is made.
        EXPECT_EQ(lock.error().joined(), "opening " + path.string() + ": " + text);
        EXPECT_FALSE(std::filesystem::is_directory(path)) << "made " << path;
    }
}

}  // namespace
}  // namespace platform
