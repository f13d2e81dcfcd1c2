// Every test program gets a private home: HOME, the XDG folders, LOCALAPPDATA and APPDATA all
// point into a temporary folder, so no test ever touches the user's real files.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process_setup.hpp"
#include "test_support/temp_dir.hpp"

int main(int argc, char** argv) {
    platform::prepare_process();
    test_support::TempDir home;
    const auto set = [&](const char* name, const char* sub) {
        const auto dir = home.path() / sub;
        std::filesystem::create_directories(dir);
        ::setenv(name, dir.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("LOCALAPPDATA", "home/AppData/Local");
    set("APPDATA", "home/AppData/Roaming");
    // Where the tests find the sources and the generated fixtures; a value from outside wins.
    ::setenv("TESMAR_SOURCE_DIR", TESMAR_SOURCE_DIR_DEFAULT, 0);
    ::setenv("TESMAR_BINARY_DIR", TESMAR_BINARY_DIR_DEFAULT, 0);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
