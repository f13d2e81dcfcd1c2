#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(OrtTelemetry, ScorerSwitchesItOffByItself) {
    test_support::TempDir dir;
    const auto home = dir / "home";
    fs::create_directories(home);
    const auto models = test_support::model_folder(dir / "models", "constant");
    const auto helper = fs::path(std::getenv("TESMAR_BINARY_DIR")) / "bin" / "tesmar_score_once";

    const ScopedEnv no_switch("ORT_DISABLE_TELEMETRY", nullptr);
    const ScopedEnv home_env("HOME", home.c_str());
    const ScopedEnv cache_env("XDG_CACHE_HOME", nullptr);
    const auto run = platform::run_and_capture(helper, {models.string()});
    ASSERT_TRUE(run.ok()) << run.error().joined();
    ASSERT_TRUE(run->status.success()) << run->stderr_bytes;
    EXPECT_EQ(run->stdout_bytes, "1.75\n");
    EXPECT_FALSE(fs::exists(home / ".cache" / "Microsoft"));
}

}  // namespace
