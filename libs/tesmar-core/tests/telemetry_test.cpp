/*
 * Runs the separate tesmar_score_once program with telemetry left switched on in its environment.
 * The test then checks that the program still scores the constant model and writes nothing into
 * the cache of a temporary home folder. The scorer itself must therefore turn telemetry off.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

TEST(OrtTelemetry, ScorerSwitchesItOffByItself) {
    test_support::TempDir dir;
    const auto home = dir / "home";
    fs::create_directories(home);
    const auto models = test_support::model_folder(dir / "models", "constant");
    // The helper's location comes from TESMAR_BINARY_DIR, which the test's environment must set.
    const auto helper = fs::path(std::getenv("TESMAR_BINARY_DIR")) / "bin" / "tesmar_score_once";

    const ScopedEnv no_switch("ORT_DISABLE_TELEMETRY", std::nullopt);
    const ScopedEnv home_env("HOME", home.string());
    // With XDG_CACHE_HOME unset, cache files go under HOME/.cache, inside the temporary folder.
    const ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
    const auto run = platform::run_and_capture(helper, {models.string()});
    ASSERT_TRUE(run.ok()) << run.error().joined();
    ASSERT_TRUE(run->status.success()) << run->stderr_bytes;
    // The %g format prints the score 1.75 exactly.
    EXPECT_EQ(run->stdout_bytes, "1.75\n");
    EXPECT_FALSE(fs::exists(home / ".cache" / "Microsoft"));
}

}  // namespace
