#include "common/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <csignal>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/unique_fd.hpp"
#include "test_support/child_as.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(AtomicFile, WritesANewFileWithTheUsualMode) {
    test_support::TempDir dir;
    const mode_t mask = ::umask(022);
    const std::string bytes("one\0two\n", 8);
    ASSERT_TRUE(common::write_file_atomically(dir / "new.json", bytes));
    ::umask(mask);
    EXPECT_EQ(contents(dir / "new.json"), bytes);
    EXPECT_EQ(mode_of(dir / "new.json"), 0644U);
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, ReplacesTheTargetAndKeepsItsMode) {
    test_support::TempDir dir;
    std::ofstream(dir / "settings.json") << "old contents, longer than the new ones";
    ASSERT_EQ(::chmod((dir / "settings.json").c_str(), 0600), 0);
    ASSERT_TRUE(common::write_file_atomically(dir / "settings.json", "new"));
    EXPECT_EQ(contents(dir / "settings.json"), "new");
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600U);
    ASSERT_TRUE(common::write_file_atomically(dir / "settings.json", ""));
    EXPECT_EQ(contents(dir / "settings.json"), "");
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, MissingFolderGivesTheSystemError) {
    test_support::TempDir dir;
    const auto result = common::write_file_atomically(dir / "missing" / "a.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().joined(), "No such file or directory (os error 2)");
    EXPECT_EQ(entries(dir.path()), 0U);
}

TEST(AtomicFile, FailedRenameLeavesNoTemporaryFile) {
    test_support::TempDir dir;
    fs::create_directory(dir / "target");
    std::ofstream(dir / "target" / "inside") << "kept";
    const auto result = common::write_file_atomically(dir / "target", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().joined(), "Is a directory (os error 21)");
    EXPECT_EQ(entries(dir.path()), 1U);
    EXPECT_EQ(contents(dir / "target" / "inside"), "kept");
}

// "ok", or the error's text.
std::string outcome(const common::Result<void>& result) { return result ? "ok" : result.error().joined(); }

// Hands every fsync call of this process to a thread that lets it through or makes it fail with
// EIO, by its number counted from 1: a seccomp filter (for x86-64 calls) that passes each one to a
// listener. False when the system does not allow the filter.
bool fail_syncs(std::set<int> failing) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const auto listener =
        static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) return false;
    // Never calls fsync itself, so the filter it runs under never waits on it.
    std::thread([listener, failing = std::move(failing)] {
        for (int call = 1;; ++call) {
            seccomp_notif request{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
            seccomp_notif_resp response{};
            response.id = request.id;
            if (failing.contains(call)) {
                response.error = -EIO;
            } else {
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            }
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) return;
        }
    }).detach();
    return true;
}

// What the writing child process is held to.
struct Limits {
    std::optional<rlim_t> file_size;  // a write past it fails with EFBIG, for the superuser too
    std::set<int> failing_syncs;      // these fsync calls, counted from 1, fail with EIO
};

// Writes in a child process, as the unprivileged user `uid` when we are the superuser (whom
// permissions do not bind), under `limits`; gives the outcome ("no filter" when the failing
// syncs cannot be arranged here).
std::string write_as(uid_t uid, const fs::path& target, const std::string& bytes, const Limits& limits = {}) {
    return test_support::run_in_child_as(uid, [&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limits.file_size.value_or(RLIM_INFINITY), RLIM_INFINITY};
        if (limits.file_size && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
        const bool filtered = limits.failing_syncs.empty() || fail_syncs(limits.failing_syncs);
        return filtered ? outcome(common::write_file_atomically(target, bytes)) : "no filter";
    });
}

struct stat info_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info;
}

using test_support::kNobody;

TEST(AtomicFile, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
    test_support::TempDir dir;
    std::ofstream(dir / "data.json") << "old contents";
    const uid_t writer = test_support::unprivileged_user();
    ASSERT_EQ(::chown((dir / "data.json").c_str(), writer, writer == kNobody ? kNobody : static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const std::string written = write_as(writer, dir / "data.json", "new");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(written, "ok");
    EXPECT_EQ(contents(dir / "data.json"), "new");
    EXPECT_EQ(info_of(dir / "data.json").st_uid, writer);
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, ReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can make another user's file";
    test_support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // Replaced by the superuser, who can give the new file back; then by a user who cannot, and
    // who writes it in place.
    std::ofstream(dir / "report.html") << "old";
    ASSERT_EQ(::chown((dir / "report.html").c_str(), 1, 1), 0);
    ASSERT_EQ(::chmod((dir / "report.html").c_str(), 0666), 0);
    ASSERT_TRUE(common::write_file_atomically(dir / "report.html", "by root"));
    EXPECT_EQ(contents(dir / "report.html"), "by root");
    ASSERT_EQ(write_as(kNobody, dir / "report.html", "by nobody"), "ok");
    EXPECT_EQ(contents(dir / "report.html"), "by nobody");
    const auto info = info_of(dir / "report.html");
    EXPECT_EQ(info.st_uid, 1U);
    EXPECT_EQ(info.st_gid, 1U);
    EXPECT_EQ(info.st_mode & 07777, 0666U);
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, DanglingLinkGetsItsFileCreated) {
    test_support::TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_symlink("out/new.html", dir / "report.html");
    ASSERT_TRUE(common::write_file_atomically(dir / "report.html", "page"));
    EXPECT_TRUE(fs::is_symlink(dir / "report.html"));
    EXPECT_EQ(contents(dir / "out" / "new.html"), "page");
    EXPECT_EQ(entries(dir / "out"), 1U);
}

TEST(AtomicFile, LongestPossibleNameCanBeWritten) {
    test_support::TempDir dir;
    const std::string name(NAME_MAX, 'n');
    ASSERT_TRUE(common::write_file_atomically(dir / name, "first"));
    ASSERT_TRUE(common::write_file_atomically(dir / name, "second"));
    EXPECT_EQ(contents(dir / name), "second");
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, SymbolicLinksStayAndTheirFileGetsTheBytes) {
    test_support::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    std::ofstream(dir / "elsewhere" / "real.html") << "old";
    ASSERT_EQ(::chmod((dir / "elsewhere" / "real.html").c_str(), 0600), 0);
    fs::create_symlink("elsewhere/real.html", dir / "first");
    fs::create_symlink("first", dir / "second");  // a chain of two links

    for (const char* link : {"first", "second"}) {
        const std::string bytes = std::string("through ") + link;
        ASSERT_TRUE(common::write_file_atomically(dir / link, bytes)) << link;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_EQ(contents(dir / "elsewhere" / "real.html"), bytes);
    }
    EXPECT_EQ(mode_of(dir / "elsewhere" / "real.html"), 0600U);
    EXPECT_EQ(entries(dir.path()), 3U);
    EXPECT_EQ(entries(dir / "elsewhere"), 1U);
}

TEST(AtomicFile, AnythingButARegularFileIsRefused) {
    test_support::TempDir dir;
    fs::create_symlink("/dev/null", dir / "sink");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "link-to-pipe");
    for (const char* name : {"sink", "pipe", "link-to-pipe"}) {
        SCOPED_TRACE(name);
        const auto result = common::write_file_atomically(dir / name, "page");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().joined(), "not a regular file: " + (dir / name).string());
    }
    EXPECT_EQ(fs::read_symlink(dir / "sink"), "/dev/null");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_EQ(entries(dir.path()), 3U);
}

TEST(AtomicFile, ReadOnlyFileIsRefusedAndKept) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test_support::TempDir dir;
    std::ofstream(dir / "data.json") << "old";
    ASSERT_EQ(::chmod((dir / "data.json").c_str(), 0444), 0);
    const auto result = common::write_file_atomically(dir / "data.json", "new");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().joined(), "Permission denied (os error 13)");
    EXPECT_EQ(contents(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), 1U);
}

TEST(AtomicFile, FailedWriteKeepsTheOldFile) {
    // A file size limit makes the write itself fail, for the superuser too.
    test_support::TempDir dir;
    std::ofstream(dir / "data.json") << "old";
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
    rlimit small = previous_limit;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = common::write_file_atomically(dir / "data.json", "longer than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &previous_limit);
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().joined(), "File too large (os error 27)");
    EXPECT_EQ(contents(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), 1U);
}

// A JSON text of exactly `size` bytes, for old and new contents of known lengths.
std::string json_of_size(std::size_t size, char fill) {
    return "{\"pad\": \"" + std::string(size - 12, fill) + "\"}";
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The in-place write below a folder the writer may not add to, with a write that fails part way:
// files may not grow beyond 1,000 bytes.
TEST(AtomicFile, InPlaceWriteThatFailsKeepsTheOldBytes) {
    const struct {
        const char* name;
        std::size_t new_size;
    } cases[] = {
        {"shorter than the old content, failing after 1,000 bytes", 3000},
        {"longer than the old content", 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const std::string old = json_of_size(4000, 'o');
        std::ofstream(dir / "claude_desktop_config.json", std::ios::binary) << old;
        const uid_t writer = test_support::unprivileged_user();
        ASSERT_EQ(::chown((dir / "claude_desktop_config.json").c_str(), writer, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        const auto written =
            write_as(writer, dir / "claude_desktop_config.json", json_of_size(c.new_size, 'n'), {.file_size = 1000, .failing_syncs = {}});
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        EXPECT_EQ(written, "File too large (os error 27)");
        EXPECT_EQ(contents(dir / "claude_desktop_config.json"), old);
        EXPECT_EQ(entries(dir.path()), 1U);
    }
}

// The in-place write with its syncs failing as a disk's can: the first, which stores the new bytes;
// the last, which stores the cut of a shorter content; that one and the one putting the old bytes
// back. The cut has then taken the old tail, which has to be written again.
TEST(AtomicFile, InPlaceWriteWhoseSyncFailsKeepsTheOldBytesOrSaysItChangedTheFile) {
    const std::string old = json_of_size(4000, 'o');
    const std::string changed =
        "the file was changed and its old content could not be put back: Input/output error (os error 5)";
    const struct {
        const char* name;
        std::size_t new_size;
        std::set<int> failing_syncs;
        std::string outcome;
    } cases[] = {
        {"longer, its only sync", 6000, {1}, "Input/output error (os error 5)"},
        {"shorter, the sync before the cut", 3000, {1}, "Input/output error (os error 5)"},
        {"shorter, the sync after the cut", 3000, {2}, "Input/output error (os error 5)"},
        {"shorter, the sync after the cut and the one putting back", 3000, {2, 3}, changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        std::ofstream(dir / "claude_desktop_config.json", std::ios::binary) << old;
        const uid_t writer = test_support::unprivileged_user();
        ASSERT_EQ(::chown((dir / "claude_desktop_config.json").c_str(), writer, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        const auto written = write_as(writer, dir / "claude_desktop_config.json", json_of_size(c.new_size, 'n'),
                                      {.file_size = std::nullopt, .failing_syncs = c.failing_syncs});
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        if (written == "no filter") GTEST_SKIP() << "a seccomp filter is not permitted here";
        EXPECT_EQ(written, c.outcome);
        // Where the error says so, the file may hold anything; else its old bytes.
        if (c.outcome != changed) {
            EXPECT_TRUE(contents(dir / "claude_desktop_config.json") == old) << "the old bytes are lost";
        }
        EXPECT_EQ(entries(dir.path()), 1U);
    }
}

// A tmpfs of its own, 64 KiB and a few files large, so that the disk can be filled without
// touching anything else; unmounted when it goes.
class SmallFileSystem {
public:
    explicit SmallFileSystem(fs::path at) : at_(std::move(at)) {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=32,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    fs::path operator/(const fs::path& child) const { return at_ / child; }
    const fs::path& path() const { return at_; }

    // Writes a filler file until no block is left.
    void use_all_space() const {
        const auto name = at_ / "filler";
        const platform::UniqueFd filler(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const std::string block(4096, 'f');
        while (filler.valid() && ::write(filler.get(), block.data(), block.size()) > 0) {
        }
    }
    // Makes empty files until no inode is left, so that no temporary file can be made.
    void use_all_inodes() const {
        for (int i = 0;; ++i) {
            const auto name = at_ / ("inode-" + std::to_string(i));
            const platform::UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!file.valid()) return;
        }
    }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(AtomicFile, AFullDiskKeepsTheOldBytes) {
    const struct {
        const char* name;
        bool temporary_file_possible;  // else the file is written in place
        std::size_t new_size;
        bool fits;
    } cases[] = {
        {"through a temporary file", true, 6000, false},
        {"in place, growing into a new block", false, 6000, false},
        {"in place, growing within its block", false, 4000, true},
        {"in place, shrinking", false, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const SmallFileSystem disk(dir / "disk");
        if (!disk.mounted()) GTEST_SKIP() << "mounting a file system is not permitted here";
        const std::string old = json_of_size(3000, 'o');
        std::ofstream(disk / "claude_desktop_config.json", std::ios::binary) << old;
        disk.use_all_space();
        if (!c.temporary_file_possible) disk.use_all_inodes();
        const auto names = names_in(disk.path());

        const std::string bytes = json_of_size(c.new_size, 'n');
        const auto written = outcome(common::write_file_atomically(disk / "claude_desktop_config.json", bytes));
        EXPECT_EQ(written, c.fits ? "ok" : "No space left on device (os error 28)");
        EXPECT_EQ(contents(disk / "claude_desktop_config.json"), c.fits ? bytes : old);
        EXPECT_EQ(names_in(disk.path()), names);
    }
}

TEST(AtomicFile, FileInPlaceOfTheFolderIsAnError) {
    test_support::TempDir dir;
    std::ofstream(dir / "plain") << "old";
    const auto result = common::write_file_atomically(dir / "plain" / "child", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().joined(), "Not a directory (os error 20)");
    EXPECT_EQ(contents(dir / "plain"), "old");
}

}  // namespace
