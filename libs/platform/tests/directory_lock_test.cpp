/*
 * Tests DirectoryLock::try_acquire, whose result is an error or an optional lock that is empty
 * when another holder has it. A held lock refuses a second acquire, even from this process. It is
 * not kept by a child started while it was held, and it leaves the folder empty. A missing path or
 * a plain file is an error naming the path and creates no folder.
 */
#include "platform/directory_lock.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// True when the lock was free and is now taken (and let go again at once).
bool free_now(const fs::path& dir) {
    auto lock = DirectoryLock::try_acquire(dir);
    EXPECT_TRUE(lock.ok()) << lock.error().joined();
    return lock.ok() && lock->has_value();
}

TEST(DirectoryLock, HeldByTheObjectAloneAndLeavingNothingInTheFolder) {
    test_support::TempDir dir;
    auto lock = DirectoryLock::try_acquire(dir.path());
    ASSERT_TRUE(lock.ok()) << lock.error().joined();
    ASSERT_TRUE(lock->has_value());
    // A second open of the same folder, even in this process, is another holder.
    EXPECT_FALSE(free_now(dir.path()));

    // The child starts while the lock is held, so the check after reset shows that the child did
    // not inherit it.
    auto child = ChildProcess::spawn("/bin/sleep", {"600"});
    ASSERT_TRUE(child.ok()) << child.error().joined();
    lock->reset();
    EXPECT_TRUE(free_now(dir.path())) << "the child still holds the lock";
    child->kill();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(DirectoryLock, OnlyAnExistingFolderCanBeLocked) {
    test_support::TempDir dir;
    { std::ofstream(dir / "plain file") << "x"; }
    const std::vector<std::pair<fs::path, std::string>> cases{
        {dir / "missing", "No such file or directory (os error 2)"},
        {dir / "plain file", "Not a directory (os error 20)"},
    };
    for (const auto& [path, text] : cases) {
        auto lock = DirectoryLock::try_acquire(path);
        ASSERT_FALSE(lock.ok()) << path;
        EXPECT_EQ(lock.error().joined(), "opening " + path.string() + ": " + text);
        EXPECT_FALSE(fs::is_directory(path)) << "made " << path;
    }
}

}  // namespace
}  // namespace platform
