// settings.json and the onboarding marker: golden bytes in, values out; values in, golden bytes out.
#include <gtest/gtest.h>

#include "desktop/settings.hpp"
#include "desktop_test/fake_app.hpp"
#include "file_snapshot.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::AppSettings;
using desktop_test::FakeApp;
using desktop_test::FileSnapshot;
using desktop_test::file_bytes;
using desktop_test::put_file;

// app_ has a config folder that does not exist until a test creates it. unresolved_ resolves no
// folder at all.
class SettingsFile : public ::testing::Test {
protected:
    fs::path config() const { return dir_ / "roaming" / "com.quellwise.tesmar"; }
    fs::path file() const { return config() / "settings.json"; }

    test_support::TempDir dir_;
    // dir_ is declared above, so config() can already use it when this member is built.
    std::shared_ptr<FakeApp> app_ = FakeApp::create({config(), dir_ / "local"});
    std::shared_ptr<FakeApp> unresolved_ = FakeApp::create({std::nullopt, std::nullopt});
};

// The cases show the reading rule. Unknown members are skipped, whatever they hold: duplicates,
// numbers too large to represent, lone surrogates, 500-deep nesting. Known keys must be a boolean
// or null and appear once. Any other input reads as all-absent: bad syntax, trailing text, a
// non-object, a byte-order mark, invalid UTF-8, a cut-off file. The first expected field is
// analytics and the second checkUpdates.
TEST_F(SettingsFile, ReadsOnlyAWholeValidObject) {
    const std::vector<std::pair<std::string, AppSettings>> cases{
        {R"({"analytics": false, "theme": {"x": [1]}})", {false, std::nullopt}},
        {"\n\t{\"checkUpdates\":true,\"analytics\":null}\r\n ", {std::nullopt, true}},
        {R"({"x": 1, "x": 2, "analytics": true})", {true, std::nullopt}},
        {R"({"nested": {"analytics": 1, "analytics": 2}, "analytics": false})", {false, std::nullopt}},
        // Unknown members whose values are JSON that no reader could hold are passed over.
        {R"({"zoom": 1e999, "analytics": false})", {false, std::nullopt}},
        {R"({"name": "\ud800", "analytics": false, "checkUpdates": true})", {false, true}},
        {R"({"\ud800": 0, "analytics": false})", {false, std::nullopt}},
        {R"({"analytics": false, "deep": )" + std::string(500, '[') + std::string(500, ']') + "}",
         {false, std::nullopt}},
        {R"({"analytics": 1e999})", {}},
        {R"({"zoom": 1e999, "analytics": false,})", {}},
        {R"({"zoom": 1e999 "analytics": false})", {}},
        {R"({"analytics": "no"})", {}},
        {R"({"analytics": false, "checkUpdates": 0})", {}},
        {R"({"checkUpdates": true, "checkUpdates": false})", {}},
        {R"({"analytics": false}{"analytics": false})", {}},
        {R"({"analytics": false} x)", {}},
        {R"([false, false])", {}},
        {R"("text")", {}},
        {"null", {}},
        {"5", {}},
        {"", {}},
        {"\xEF\xBB\xBF{\"analytics\": false}", {}},
        {"{\"analytics\": false, \"name\": \"\xC3\x28\"}", {}},
        {"{\"analytics\": false", {}},
    };
    for (const auto& [bytes, expected] : cases) {
        fs::create_directories(config());
        // Each case overwrites the same file, so nothing carries over between cases.
        put_file(file(), bytes);
        // Printing the bytes identifies the failing case.
        EXPECT_EQ(desktop::load_settings(*app_), expected) << bytes;
    }
}

// A missing file, a folder in its place and an unresolved config folder all read as the default.
TEST_F(SettingsFile, MissingOrUnreadableReadsAsAbsent) {
    EXPECT_EQ(desktop::load_settings(*app_), AppSettings{});
    fs::create_directories(file());
    EXPECT_EQ(desktop::load_settings(*app_), AppSettings{});
    EXPECT_EQ(desktop::load_settings(*unresolved_), AppSettings{});
}

// Opening a pipe with no writer for reading could block forever. call_with_hang_limit bounds the
// call, and the pipe must still be there afterwards, neither replaced nor removed.
TEST_F(SettingsFile, ANamedPipeInPlaceOfTheFileReadsAsAbsentAtOnce) {
    fs::create_directories(config());
    ASSERT_TRUE(test_support::make_fifo(file()));
    EXPECT_EQ(test_support::call_with_hang_limit(file(), [&] { return desktop::load_settings(*app_); }), AppSettings{});
    EXPECT_TRUE(fs::is_fifo(file()));
}

// Both keys are always written, absent ones as null, with two-space indentation and no newline at
// the end. The file then reads back as the same values.
TEST_F(SettingsFile, WritesBothKeysInOrderWithoutAFinalNewline) {
    ASSERT_TRUE(desktop::save_settings(*app_, {std::nullopt, false}));
    EXPECT_EQ(file_bytes(file()), "{\n  \"analytics\": null,\n  \"checkUpdates\": false\n}");
    ASSERT_TRUE(desktop::save_settings(*app_, {true, std::nullopt}));
    EXPECT_EQ(file_bytes(file()), "{\n  \"analytics\": true,\n  \"checkUpdates\": null\n}");
    EXPECT_EQ(desktop::load_settings(*app_), (AppSettings{true, std::nullopt}));
}

// The size limit of 8 bytes makes the write of the new content fail with "File too large". The old
// file must stay byte for byte as it was and still read as before.
TEST_F(SettingsFile, AFailedSaveKeepsTheOldFile) {
    fs::create_directories(config());
    put_file(file(), "{\"analytics\":false}");
    const FileSnapshot before = FileSnapshot::of(file());
    {
        desktop_test::FileSizeLimit limit(8);
        auto saved = desktop::save_settings(*app_, {true, true});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().joined(), "File too large (os error 27)");
    }
    EXPECT_EQ(FileSnapshot::of(file()), before);
    EXPECT_EQ(desktop::load_settings(*app_), (AppSettings{false, std::nullopt}));

    // An unresolved folder and a plain file standing where a folder is needed each give their own
    // error.
    EXPECT_EQ(desktop::save_settings(*unresolved_, {}).error().joined(), "cannot resolve the app config directory");
    put_file(dir_ / "blocker", "");
    const auto blocked = FakeApp::create({dir_ / "blocker" / "com.quellwise.tesmar", std::nullopt});
    EXPECT_EQ(desktop::save_settings(*blocked, {}).error().joined(), "Not a directory (os error 20)");
}

// Turning the marker off when it is absent succeeds. Turning it on writes the single byte "1", and
// turning it off again removes the file.
TEST_F(SettingsFile, TheOnboardingMarkerIsOneByte) {
    EXPECT_FALSE(desktop::is_onboarded(*app_));
    ASSERT_TRUE(desktop::set_onboarded(*app_, false));  // nothing to remove
    ASSERT_TRUE(desktop::set_onboarded(*app_, true));
    EXPECT_EQ(file_bytes(config() / "onboarded"), "1");
    EXPECT_TRUE(desktop::is_onboarded(*app_));
    ASSERT_TRUE(desktop::set_onboarded(*app_, false));
    EXPECT_FALSE(fs::exists(config() / "onboarded"));
    EXPECT_FALSE(desktop::is_onboarded(*app_));
}

// The marker counts as soon as something of its name exists, even a folder. Writing over the
// folder fails with "Is a directory", and turning it off leaves the folder where it is.
TEST_F(SettingsFile, AFolderNamedLikeTheMarkerCountsAndStays) {
    fs::create_directories(config() / "onboarded");
    EXPECT_TRUE(desktop::is_onboarded(*app_));
    auto set = desktop::set_onboarded(*app_, true);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().joined(), "Is a directory (os error 21)");
    ASSERT_TRUE(desktop::set_onboarded(*app_, false));
    EXPECT_TRUE(fs::is_directory(config() / "onboarded"));
}

// With no config folder the app counts as onboarded, so no wizard is offered. Setting the marker
// either way fails.
TEST_F(SettingsFile, WithoutAConfigFolderTheWizardIsNotOffered) {
    EXPECT_TRUE(desktop::is_onboarded(*unresolved_));
    EXPECT_EQ(desktop::set_onboarded(*unresolved_, true).error().joined(), "no config directory");
    EXPECT_EQ(desktop::set_onboarded(*unresolved_, false).error().joined(), "no config directory");
}

}  // namespace
