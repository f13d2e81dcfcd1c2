// Scrubbing, the cut rule and the crash report reader.

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "telemetry/crash_report.hpp"
#include "test_files.hpp"

namespace telemetry {
namespace {

using telemetry_test::ScopedEnv;

// One scrub input and the exact text scrub_user_paths must return for it.
struct ScrubCase {
    std::string text;
    std::string scrubbed;
};

void expect_scrubbed(const std::vector<ScrubCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(scrub_user_paths(c.text), c.scrubbed) << c.text;
}

TEST(Scrub, TakesOutAWindowsStyleHomeAndUserName) {
    // Both Windows variables are set and the POSIX ones removed, so only the profile path and the
    // user name can match.
    ScopedEnv profile("USERPROFILE", "C:\\Users\\user7"), username("USERNAME", "user7");
    ScopedEnv home("HOME", std::nullopt), user("USER", std::nullopt);
    expect_scrubbed({
        {"C:\\Users\\user7\\docs\\a.txt", "~\\docs\\a.txt"},
        {"C:/Users/user7/docs/a.txt", "~/docs/a.txt"},
        {"D:\\user7\\x", "D:\\~\\x"},
        {"/home/user7/x", "/home/~/x"},
        {"c:\\users\\user7\\x", "c:\\users\\~\\x"},
        {"\\user7\\user7\\", "\\~\\user7\\"},
        {"C:\\user7", "C:\\user7"},
        {"user7", "user7"},
        {"at C:\\Users\\user7\\a and C:/Users/user7/b", "at ~\\a and ~/b"},
    });
}

TEST(Scrub, TakesOutAPosixHomeAndUserName) {
    ScopedEnv profile("USERPROFILE", std::nullopt), username("USERNAME", std::nullopt);
    ScopedEnv home("HOME", "/home/alice"), user("USER", "alice");
    // The home path is replaced as a plain prefix with no separator needed after it, so
    // /home/alicex/y becomes ~x/y. The name alone needs separators on both sides and must match
    // case exactly.
    expect_scrubbed({
        {"/home/alice/x", "~/x"},
        {"/media/alice/x", "/media/~/x"},
        {"/home/alice", "~"},
        {"/home/alicex/y", "~x/y"},
        {"alice/alice", "alice/alice"},
        {"/ALICE/", "/ALICE/"},
    });
}

TEST(Scrub, SkipsValuesThatAreTooShortOrNotUnicode) {
    ScopedEnv profile("USERPROFILE", "C:\\"), username("USERNAME", "ab");
    ScopedEnv home("HOME", "/h\xff/bob"), user("USER", "bob");
    expect_scrubbed({
        {"C:\\x\\ab\\y", "C:\\x\\ab\\y"},
        {"/h\xff/bob/z", "/h\xff/~/z"},
    });
}

TEST(Scrub, ReplacesBothHomeVariables) {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\user7"), username("USERNAME", std::nullopt);
    ScopedEnv home("HOME", "/c/Users/user7"), user("USER", std::nullopt);
    expect_scrubbed({{"C:\\Users\\user7\\a /c/Users/user7/b", "~\\a ~/b"}});
}

TEST(CutRule, KeepsWholeCharactersOnly) {
    const std::string ascii(5000, 'a');
    EXPECT_EQ(common::cut_at_char_boundary(ascii, MESSAGE_LIMIT).size(), 2000u);
    // 1999 ASCII bytes plus a two-byte character would end at byte 2001, so the whole character is
    // dropped rather than split.
    const std::string mixed = std::string(1999, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(common::cut_at_char_boundary(mixed, MESSAGE_LIMIT), std::string(1999, 'a'));
    // A three-byte character cut at 2 bytes leaves an empty string.
    EXPECT_EQ(common::cut_at_char_boundary("\xE2\x82\xAC", 2), "");
    EXPECT_EQ(common::cut_at_char_boundary("short", 2000), "short");
}

// The object form needs exactly one of each of the four keys, all strings, in any order; unknown
// keys are ignored even when repeated. The array form needs exactly four strings. Empty strings
// pass. A duplicate, missing, null or non-string field, a wrong array length, trailing text and
// blank input are rejected.
TEST(CrashReportReader, AcceptsTheObjectAndArrayFormsOnly) {
    const CrashReport report{"m", "l", "t", "b"};
    const std::optional<CrashReport> rejected;
    const struct {
        std::string text;
        std::optional<CrashReport> report;
    } cases[] = {
        {R"({"message":"m","location":"l","thread":"t","backtrace":"b"})", report},
        {R"( {"backtrace":"b","x":[1,{"message":2}],"thread":"t","location":"l","message":"m","x":null} )", report},
        {R"(["m","l","t","b"])", report},
        {R"({"message":"","location":"","thread":"","backtrace":""})", CrashReport{}},
        {"", rejected},
        {" \n\t", rejected},
        {"null", rejected},
        {R"({"message":"m","location":"l","thread":"t")", rejected},
        {R"({"message":"m","location":"l","thread":"t","backtrace":"b"} x)", rejected},
        {R"({"message":"m","message":"m","location":"l","thread":"t","backtrace":"b"})", rejected},
        {R"({"message":"m","location":"l","thread":"t"})", rejected},
        {R"({"message":"m","location":"l","thread":null,"backtrace":"b"})", rejected},
        {R"({"message":"m","location":"l","thread":1,"backtrace":"b"})", rejected},
        {R"(["m","l","t"])", rejected},
        {R"(["m","l","t","b","x"])", rejected},
        {R"(["m","l","t",null])", rejected},
        {R"("m")", rejected},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_crash_report(c.text), c.report) << c.text;
}

}  // namespace
}  // namespace telemetry
