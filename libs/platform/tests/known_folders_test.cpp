/*
 * Checks that each folder lookup takes its path from environment variables in a fixed order of
 * preference, with an empty value counted the same as an unset one, and that the registry hive
 * paths are built from the config folder. One table drives both app-data lookups. Each row sets
 * its three variables through scoped overrides that restore them afterwards, so no row sees the
 * values of another. The last test checks the path of the running test binary itself.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "test_support/scoped_env.hpp"

namespace platform {
namespace {

using test_support::ScopedEnv;
using Folder = std::optional<std::filesystem::path>;
constexpr auto unset = std::nullopt;

struct FolderCase {
    std::optional<std::string> windows;  // LOCALAPPDATA or APPDATA
    std::optional<std::string> xdg;      // XDG_DATA_HOME or XDG_CONFIG_HOME
    std::optional<std::string> home;
    Folder expected;
};

// The rows trace the preference order. A non-empty Windows-style variable wins; otherwise a
// non-empty XDG variable is used; otherwise HOME is joined with home_relative, so "/home/u" and
// ".local/share" give "/home/u/.local/share". With HOME empty or unset the result is nullopt.
void check_table(const char* windows_name, const char* xdg_name, Folder (*folder)(), const char* home_relative) {
    const FolderCase cases[] = {
        {"/win", "/xdg", "/home/u", "/win"},
        {"", "/xdg", "/home/u", "/xdg"},
        {unset, "/xdg", "/home/u", "/xdg"},
        {unset, "", "/home/u", std::filesystem::path("/home/u") / home_relative},
        {"", unset, "/home/u", std::filesystem::path("/home/u") / home_relative},
        {unset, unset, "", unset},
        {unset, unset, unset, unset},
        {"/win", unset, unset, "/win"},
    };
    for (const auto& c : cases) {
        // The overrides are declared inside the loop body, so each row's values are restored
        // before the next row sets its own.
        ScopedEnv windows(windows_name, c.windows);
        ScopedEnv xdg(xdg_name, c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(folder(), c.expected) << windows_name << "=" << c.windows.value_or("(unset)") << " " << xdg_name
                                        << "=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
    }
}

TEST(KnownFolders, LocalAppData) { check_table("LOCALAPPDATA", "XDG_DATA_HOME", local_app_data, ".local/share"); }

TEST(KnownFolders, RoamingAppData) { check_table("APPDATA", "XDG_CONFIG_HOME", roaming_app_data, ".config"); }

TEST(KnownFolders, ConfigHomeIgnoresAppData) {
    ScopedEnv appdata("APPDATA", "/win");
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(config_home(), Folder("/xdg"));
        EXPECT_EQ(registry::current_user().file, "/xdg/quellwise/registry.reg");
    }
    // APPDATA is still "/win" here but plays no part: config_home falls back to HOME/.config once
    // XDG_CONFIG_HOME is empty.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(config_home(), Folder("/home/u/.config"));
    EXPECT_EQ(registry::current_user().file, "/home/u/.config/quellwise/registry.reg");
    EXPECT_EQ(registry::current_user().root, "HKEY_CURRENT_USER");
    EXPECT_EQ(registry::local_machine().file, "/etc/quellwise/registry.reg");
    EXPECT_EQ(registry::local_machine().root, "HKEY_LOCAL_MACHINE");
}

TEST(KnownFolders, ExecutablePathIsThisProgram) {
    const auto path = executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    // This check relies on the test binary being built under the name platform_tests.
    EXPECT_EQ(path->filename(), "platform_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

}  // namespace
}  // namespace platform
