/*
 * Checks that reading a file's whole contents succeeds only for regular files, following symlinks,
 * and yields no value for a missing path, a folder, a named pipe or a device. A case table builds
 * each kind of path inside one temporary folder and compares the result. A hang limit guards the
 * cases that involve a pipe.
 */
#include "platform/read_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    // Makes the thing at the path it is given.
    std::function<void(const fs::path&)> make;
    std::optional<std::string> expected;
};

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(ReadRegularFile, GivesAFilesBytesAndNothingForAnythingElse) {
    // Longer than one read, with a NUL in it.
    const std::string big = std::string("a\0b", 3) + std::string(40000, 'x');
    const std::vector<Case> cases{
        {"regular file", [&](const fs::path& p) { put(p, big); }, big},
        {"empty file", [](const fs::path& p) { put(p, ""); }, ""},
        {"link to a file",
         [](const fs::path& p) {
             put(p.string() + ".real", "linked");
             fs::create_symlink(p.string() + ".real", p);
         },
         "linked"},
        {"missing", [](const fs::path&) {}, std::nullopt},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
        {"named pipe", [](const fs::path& p) { ASSERT_TRUE(test_support::make_fifo(p)); }, std::nullopt},
        {"link to a named pipe",
         [](const fs::path& p) {
             ASSERT_TRUE(test_support::make_fifo(p.string() + ".pipe"));
             fs::create_symlink(p.string() + ".pipe", p);
         },
         std::nullopt},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.make(path);
        // A named pipe would hold the read forever without its guard; the limit lets it go.
        const fs::path pipe = fs::is_symlink(path) ? fs::read_symlink(path) : path;
        EXPECT_EQ(test_support::call_with_hang_limit(pipe, [&] { return read_regular_file(path); }), c.expected);
    }
}

}  // namespace
}  // namespace platform
