// The forced opt-out: marker files and the registry policy, read from real .reg files.

#include <gtest/gtest.h>

#include "platform/utf16.hpp"
#include "telemetry/opt_out.hpp"
#include "test_files.hpp"
#include "test_support/temp_dir.hpp"

namespace telemetry {
namespace {

using telemetry_test::write_file;
namespace fs = std::filesystem;

// The hex list of a text's UTF-16LE bytes, as regedit writes it.
std::string utf16_hex(std::string_view utf8) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The UTF-8 text is converted first, so each character becomes two or four bytes.
    for (const unsigned char byte : platform::utf8_to_utf16le(utf8)) {
        if (!out.empty()) out += ',';
        // Digits are high nibble first, lowercase and comma-separated: the byte 0x3c becomes 3c.
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
    }
    return out;
}

// Builds a regedit export with CRLF endings: the version header, a blank line, the key under the
// given root, then the single value line.
std::string hive_text(std::string_view root, std::string_view value_line) {
    return "Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(root) + "\\Software\\Quellwise]\r\n" +
           std::string(value_line) + "\r\n";
}

class OptOut : public ::testing::Test {
protected:
    // Whether the policy forces analytics off with these value lines (nothing: no such hive file).
    bool policy(std::optional<std::string> current_user, std::optional<std::string> local_machine = {}) {
        if (current_user) write_file(hkcu_, hive_text("HKEY_CURRENT_USER", *current_user));
        if (local_machine) write_file(hklm_, hive_text("HKEY_LOCAL_MACHINE", *local_machine));
        // The data folder is never created here, so no marker file can answer. Both hive files are
        // removed afterwards so the next call starts with neither.
        const bool forced = analytics_forced_off(dir_ / "data", places());
        fs::remove(hkcu_);
        fs::remove(hklm_);
        return forced;
    }

    OptOutPlaces places(std::optional<fs::path> executable_folder = {}) const {
        // Each hive file is paired with the root name written inside it.
        return {std::move(executable_folder), {hkcu_, "HKEY_CURRENT_USER"}, {hklm_, "HKEY_LOCAL_MACHINE"}};
    }

    test_support::TempDir dir_;
    fs::path hkcu_ = dir_ / "hkcu.reg";
    fs::path hklm_ = dir_ / "hklm.reg";
};

// For dword, any nonzero value forces, and the value name matches in any case. Strings are trimmed
// and compared in any case against yes, true, 1 and on only. hex(1), hex(2) and hex(7) carry
// UTF-16LE text: a final NUL is optional, a NUL inside spoils it, an expand string is not
// expanded, and a multi-string counts only with one entry. hex(5) is read big-endian. Eight-byte
// data under hex(4) or hex(b), and plain hex binary, never force.
TEST_F(OptOut, RegistryValuesThatForceAnalyticsOff) {
    // 1500 spaces before true still force, so a long value is not cut before it is trimmed.
    const std::string long_text = "\"DisableAnalytics\"=\"" + std::string(1500, ' ') + "true\"";
    const struct {
        std::string value;
        bool forced;
    } cases[] = {
        {R"("DisableAnalytics"=dword:00000001)", true},
        {R"("DisableAnalytics"=dword:ffffffff)", true},
        {R"("DisableAnalytics"=dword:00000000)", false},
        {R"("disableanalytics"=dword:00000001)", true},
        {R"("DisableAnalytics"=" Yes ")", true},
        {R"("DisableAnalytics"="TRUE")", true},
        {R"("DisableAnalytics"="1")", true},
        {R"("DisableAnalytics"="on")", true},
        {R"("DisableAnalytics"="y")", false},
        {R"("DisableAnalytics"="enabled")", false},
        {R"("DisableAnalytics"="0")", false},
        {R"("DisableAnalytics"="off")", false},
        {R"("DisableAnalytics"="false")", false},
        {R"("DisableAnalytics"="")", false},
        {"\"DisableAnalytics\"=hex(1):" + utf16_hex("yes"), true},  // stored without a final NUL
        {"\"DisableAnalytics\"=hex(1):" + utf16_hex("\xE3\x80\x80yes\xC2\x85"), true},
        {"\"DisableAnalytics\"=hex(1):" + utf16_hex("yes") + ",00,00,79,00,00,00", false},  // NUL inside
        {"\"DisableAnalytics\"=hex(2):" + utf16_hex("%ONE%") + ",00,00", false},
        {"\"DisableAnalytics\"=hex(2):" + utf16_hex("1") + ",00,00", true},
        {"\"DisableAnalytics\"=hex(7):" + utf16_hex("on") + ",00,00,00,00", true},
        {"\"DisableAnalytics\"=hex(7):" + utf16_hex("on") + ",00,00," + utf16_hex("x") + ",00,00,00,00", false},
        {"\"DisableAnalytics\"=hex(1):" + utf16_hex("on") + ",00", true},  // an odd last byte is ignored
        {"\"DisableAnalytics\"=hex(1):00,d8," + utf16_hex("1"), false},    // a lone surrogate is U+FFFD
        {R"("DisableAnalytics"=hex(5):00,00,00,01)", true},
        {R"("DisableAnalytics"=hex(5):00,00,00,00)", false},
        {R"("DisableAnalytics"=hex(4):01,00,00,00,00,00,00,00)", false},
        {R"("DisableAnalytics"=hex(b):01,00,00,00,00,00,00,00)", false},
        {R"("DisableAnalytics"=hex:01,00,00,00)", false},
        {R"("OtherValue"=dword:00000001)", false},
        {long_text, true},
    };
    // Each value is tried in each hive alone.
    for (const auto& c : cases) {
        EXPECT_EQ(policy(c.value), c.forced) << "HKEY_CURRENT_USER: " << c.value;
        EXPECT_EQ(policy(std::nullopt, c.value), c.forced) << "HKEY_LOCAL_MACHINE: " << c.value;
    }
}

// Either hive forcing is enough. A current-user value that does not force, or a missing one,
// leaves the decision to the machine hive.
TEST_F(OptOut, AValueThatDoesNotForceLeavesTheDecisionToTheMachine) {
    EXPECT_TRUE(policy(R"("DisableAnalytics"=dword:00000000)", R"("DisableAnalytics"=dword:00000001)"));
    EXPECT_TRUE(policy(R"("DisableAnalytics"="false")", R"("DisableAnalytics"="yes")"));
    EXPECT_TRUE(policy(R"("Other"=dword:00000000)", R"("DisableAnalytics"=dword:00000001)"));
    // A forcing current-user value wins even when the machine hive says 0.
    EXPECT_TRUE(policy(R"("DisableAnalytics"=dword:00000001)", R"("DisableAnalytics"=dword:00000000)"));
    EXPECT_FALSE(policy(R"("Other"=dword:00000001)", R"("Other"=dword:00000001)"));
    EXPECT_FALSE(policy(std::nullopt, std::nullopt));
}

// A UTF-16LE export starting with its byte order mark reads the same as UTF-8 text.
TEST_F(OptOut, ReadsARegeditExportInUtf16) {
    const std::string bom = "\xFF\xFE";
    write_file(hkcu_, bom + platform::utf8_to_utf16le(hive_text("HKEY_CURRENT_USER", R"("DisableAnalytics"=dword:00000001)")));
    EXPECT_TRUE(analytics_forced_off(dir_ / "data", places()));
}

TEST_F(OptOut, MarkerFilesBesideTheExecutableAndInTheDataFolder) {
    const auto exe_folder = dir_ / "bin";
    const auto data = dir_ / "data";
    fs::create_directories(exe_folder);
    fs::create_directories(data);
    EXPECT_FALSE(analytics_forced_off(data, places(exe_folder)));

    // An empty no_analytics.txt in the data folder is enough.
    write_file(data / "no_analytics.txt", "");
    EXPECT_TRUE(analytics_forced_off(data, places(exe_folder)));
    fs::remove(data / "no_analytics.txt");

    // A folder of that name is no marker; the other places are still asked.
    fs::create_directory(exe_folder / "no_analytics.txt");
    EXPECT_FALSE(analytics_forced_off(data, places(exe_folder)));
    write_file(hkcu_, hive_text("HKEY_CURRENT_USER", R"("DisableAnalytics"=dword:00000001)"));
    EXPECT_TRUE(analytics_forced_off(data, places(exe_folder)));
    // The hive file is removed again before the link cases, so only the link decides.
    fs::remove(hkcu_);
    fs::remove(exe_folder / "no_analytics.txt");

    // Links are followed: to a folder or to nothing is no marker, to a file is one.
    fs::create_directory_symlink(data, exe_folder / "no_analytics.txt");
    EXPECT_FALSE(analytics_forced_off(data, places(exe_folder)));
    fs::remove(exe_folder / "no_analytics.txt");
    fs::create_symlink(dir_ / "missing", exe_folder / "no_analytics.txt");
    EXPECT_FALSE(analytics_forced_off(data, places(exe_folder)));
    fs::remove(exe_folder / "no_analytics.txt");
    write_file(dir_ / "target", "");
    fs::create_symlink(dir_ / "target", exe_folder / "no_analytics.txt");
    EXPECT_TRUE(analytics_forced_off(data, places(exe_folder)));
}

TEST(EffectiveAnalytics, OnlyAnExplicitFalseOrTheForcedOptOutTurnsItOff) {
    EXPECT_TRUE(effective_analytics(std::nullopt));
    EXPECT_TRUE(effective_analytics(true));
    EXPECT_FALSE(effective_analytics(false));
    // The global forced flag overrides even an explicit true.
    ANALYTICS_FORCED_OFF = true;
    EXPECT_FALSE(effective_analytics(std::nullopt));
    EXPECT_FALSE(effective_analytics(true));
    // The flag is reset so later checks in the same process see analytics allowed.
    ANALYTICS_FORCED_OFF = false;
}

}  // namespace
}  // namespace telemetry
