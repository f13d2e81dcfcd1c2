/*
 * Tests locate_ffmpeg's search for one folder holding both ffmpeg and ffprobe, the candidate
 * ordering in ffmpeg_candidate_less, and how build_engine reads an optional trust list from the
 * model folder. Each LOCATE_CASES entry builds a tree under a fresh temporary root and returns the
 * FfmpegSearch to run. The table then compares both program paths against the expected folder. As
 * these cases use them, the FfmpegSearch fields are the model folder, an environment value, a
 * program path whose ancestors are searched, and a PATH string.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tesmar/engine.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;

// The file is never made executable, so the search accepts the programs here only because they are
// files.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
}

// A folder holding the named tool files.
fs::path tools(const fs::path& dir, bool ffmpeg = true, bool ffprobe = true) {
    fs::create_directories(dir);
    if (ffmpeg) touch(dir / "ffmpeg");
    if (ffprobe) touch(dir / "ffprobe");
    return dir;
}

platform::EnvValue env(std::string value, platform::EnvValue::State state = platform::EnvValue::State::Present) {
    return {state, std::move(value)};
}

struct LocateCase {
    const char* name;
    // Builds the tree under the root and gives the search; `want` is the folder expected (relative to
    // the root), empty for the not-found error.
    FfmpegSearch (*setup)(const fs::path& root);
    const char* want;
};

const LocateCase LOCATE_CASES[] = {
    {"model folder wins over TESMAR_FFMPEG_DIR",
     [](const fs::path& r) { return FfmpegSearch{tools(r / "m"), env(tools(r / "env").string()), {}, {}}; }, "m"},
    {"both programs must come from one folder",
     [](const fs::path& r) { return FfmpegSearch{tools(r / "m", true, false), env(tools(r / "env").string()), {}, {}}; }, "env"},
    {"a folder named ffmpeg is not the program",
     [](const fs::path& r) {
         // Here ffmpeg is a directory, so the model folder fails and the environment folder wins.
         fs::create_directories(r / "m" / "ffmpeg");
         touch(r / "m" / "ffprobe");
         return FfmpegSearch{r / "m", env(tools(r / "env").string()), {}, {}};
     },
     "env"},
    {"a link to a file counts",
     [](const fs::path& r) {
         tools(r / "real");
         fs::create_directories(r / "m");
         // Symbolic links that lead to files are accepted as the programs.
         fs::create_symlink(r / "real" / "ffmpeg", r / "m" / "ffmpeg");
         fs::create_symlink(r / "real" / "ffprobe", r / "m" / "ffprobe");
         return FfmpegSearch{r / "m", {}, {}, {}};
     },
     "m"},
    {"an environment value that is not UTF-8 is ignored",
     [](const fs::path& r) {
         tools(r / "env");
         // A NotUnicode value is ignored, and with no program path or PATH nothing is found, even
         // though the folder holds both tools.
         return FfmpegSearch{r / "m", env((r / "env").string(), platform::EnvValue::State::NotUnicode), {}, {}};
     },
     ""},
    {"shared builds are tried first",
     [](const fs::path& r) {
         tools(r / "app" / "tools" / "ffmpeg" / "ffmpeg-7.1-essentials" / "bin");
         tools(r / "app" / "tools" / "ffmpeg" / "ffmpeg-7.1-full-shared" / "bin");
         // The ancestors of app/bin/prog include app, whose tools/ffmpeg holds two builds, and the
         // name ending in -shared wins.
         return FfmpegSearch{r / "m", {}, r / "app" / "bin" / "prog", {}};
     },
     "app/tools/ffmpeg/ffmpeg-7.1-full-shared/bin"},
    {"other builds in byte order, upper case first",
     [](const fs::path& r) {
         tools(r / "app" / "tools" / "ffmpeg" / "zeta" / "bin");
         // In byte order "Z" comes before "z", so Zeta is chosen.
         tools(r / "app" / "tools" / "ffmpeg" / "Zeta" / "bin");
         return FfmpegSearch{r / "m", {}, r / "app" / "bin" / "prog", {}};
     },
     "app/tools/ffmpeg/Zeta/bin"},
    {"a build without ffprobe is passed over",
     [](const fs::path& r) {
         tools(r / "app" / "tools" / "ffmpeg" / "a-shared" / "bin", true, false);
         tools(r / "app" / "tools" / "ffmpeg" / "b" / "bin");
         return FfmpegSearch{r / "m", {}, r / "app" / "bin" / "prog", {}};
     },
     "app/tools/ffmpeg/b/bin"},
    {"nearer ancestors first, then the clipworks folder",
     [](const fs::path& r) {
         tools(r / "tools" / "ffmpeg" / "far" / "bin");
         tools(r / "a" / "clipworks-desktop" / "tools" / "ffmpeg" / "near" / "bin");
         // The build under a, the nearer ancestor of a/b/prog, wins over the one under the root.
         return FfmpegSearch{r / "m", {}, r / "a" / "b" / "prog", {}};
     },
     "a/clipworks-desktop/tools/ffmpeg/near/bin"},
    {"build folders come before PATH",
     [](const fs::path& r) {
         tools(r / "tools" / "ffmpeg" / "x" / "bin");
         return FfmpegSearch{r / "m", {}, r / "prog", tools(r / "p").string()};
     },
     "tools/ffmpeg/x/bin"},
    {"PATH's absolute folders last, relative and empty entries skipped",
     [](const fs::path& r) {
         tools(r / "p2");
         // The empty, "." and "relative" entries are skipped, and p1 has no tools, so p2 is the
         // first folder that qualifies.
         return FfmpegSearch{r / "m", {}, {}, "::.:relative:" + (r / "p1").string() + ":" + (r / "p2").string()};
     },
     "p2"},
    {"nothing anywhere", [](const fs::path& r) { return FfmpegSearch{r / "m", {}, r / "prog", ""}; }, ""},
};

TEST(LocateFfmpeg, TableOfTrees) {
    for (const auto& c : LOCATE_CASES) {
        SCOPED_TRACE(c.name);
        test_support::TempDir root;
        const auto found = locate_ffmpeg(c.setup(root.path()));
        if (*c.want == '\0') {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error().joined(), "ffmpeg binaries not found (set TESMAR_FFMPEG_DIR)");
            continue;
        }
        ASSERT_TRUE(found.ok()) << found.error().joined();
        EXPECT_EQ(found->ffmpeg, root / c.want / "ffmpeg");
        EXPECT_EQ(found->ffprobe, root / c.want / "ffprobe");
    }
}

// A path containing lower-case "shared" sorts first. Otherwise plain byte order applies, where
// upper case comes first and a prefix comes before a longer name.
TEST(LocateFfmpeg, CandidateOrder) {
    EXPECT_TRUE(ffmpeg_candidate_less("/x/shared/b", "/x/a"));
    EXPECT_TRUE(ffmpeg_candidate_less("/x/B", "/x/a"));
    EXPECT_TRUE(ffmpeg_candidate_less("/x/a", "/x/ab"));
    EXPECT_TRUE(ffmpeg_candidate_less("/x/B", "/x/Shared"));  // the test for "shared" is case-sensitive
}

TEST(BuildEngine, ReadsTheOptionalTrustList) {
    test_support::TempDir dir;
    const auto models = test_support::model_folder(dir / "models", "constant");
    const auto tools_found = locate_ffmpeg(FfmpegSearch{tools(dir / "t"), {}, {}, {}});
    ASSERT_TRUE(tools_found.ok());

    auto without = build_engine(*tools_found, models);
    ASSERT_TRUE(without.ok()) << without.error().joined();
    // When the model folder has no trust list file, trust_pem has no value.
    EXPECT_FALSE(without->trust_pem.has_value());
    EXPECT_EQ(without->tools.ffmpeg, dir / "t" / "ffmpeg");

    std::ofstream(models / "C2PA-TRUST-LIST.pem") << "-----BEGIN CERTIFICATE-----\n";
    auto with = build_engine(*tools_found, models);
    ASSERT_TRUE(with.ok());
    // The file's text is kept as it is, even though it is not a complete certificate.
    EXPECT_EQ(with->trust_pem, "-----BEGIN CERTIFICATE-----\n");

    std::ofstream(models / "C2PA-TRUST-LIST.pem") << "\xff\xfe";
    auto not_text = build_engine(*tools_found, models);
    ASSERT_TRUE(not_text.ok());
    // Contents that the engine does not read as text leave trust_pem without a value, and the
    // build still succeeds.
    EXPECT_FALSE(not_text->trust_pem.has_value());

    // A folder of that name cannot be read: absent, not empty and not an exception.
    fs::remove(models / "C2PA-TRUST-LIST.pem");
    fs::create_directory(models / "C2PA-TRUST-LIST.pem");
    auto folder = build_engine(*tools_found, models);
    ASSERT_TRUE(folder.ok());
    EXPECT_FALSE(folder->trust_pem.has_value());
}

TEST(BuildEngine, FolderWithoutModelFailsWithTheScorersMessage) {
    test_support::TempDir dir;
    // The tool paths here do not exist, yet the reported failure is the missing model file.
    const auto engine = build_engine(FfmpegTools{dir / "ffmpeg", dir / "ffprobe"}, dir.path());
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().joined(), "no model file in " + dir.path().string());
}

}  // namespace
}  // namespace tesmar
