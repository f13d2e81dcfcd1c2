// The update check against a manifest server on 127.0.0.1, the version triples it compares and
// the opener of the download page.

#include <gtest/gtest.h>

#include "desktop/updates.hpp"
#include "manifest_server.hpp"
#include "telemetry/api_base.hpp"

namespace desktop {
namespace {

using desktop_test::ManifestServer;
using namespace std::chrono_literals;

// Flattens a result into one string, "answer " plus the value or "error " plus the joined error
// text, so one EXPECT_EQ checks both which branch was taken and its text.
std::string outcome_text(const common::Result<std::string>& result) {
    return result ? "answer " + *result : "error " + result.error().joined();
}

// Builds the expected answer text with the keys always in the order latest, url, notes,
// updateAvailable, updateRequired; a null pointer becomes JSON null, and other strings are quoted
// without escaping, so callers pass text that is already escaped (as the notes case with
// \\\"latest\\\": does).
std::string info(const char* latest, const char* url, const char* notes, bool available, bool required) {
    const auto text = [](const char* value) { return value ? "\"" + std::string(value) + "\"" : std::string("null"); };
    return "answer {\"latest\":" + text(latest) + ",\"url\":" + text(url) + ",\"notes\":" + text(notes) +
           ",\"updateAvailable\":" + (available ? "true" : "false") + ",\"updateRequired\":" + (required ? "true" : "false") + "}";
}

// Each case is checked against a running version of 0.6.0. For example, 0.6.1 and 0.10.0 set
// updateAvailable because parts compare as numbers, while "v0.7.0" does not parse and sets
// nothing. A minSupported of 0.6.1 sets updateRequired even when latest is older. A four-element
// array is read by position, and its fourth element acts as the minimum, as the required flag
// shows. A repeated known field is an error even when spelled with an escape, but repeated or odd
// content inside unknown fields is ignored.
TEST(UpdateCheck, AnswersAndErrorsForWhatTheServiceSends) {
    const std::string host(telemetry::builtin_api_host());
    // Errors name the built-in API host, not the address of the local test server that actually
    // answered.
    const std::string unexpected = "error unexpected response from " + host + ": ";
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases{
        {200, "{}", info(nullptr, nullptr, nullptr, false, false)},
        {200, R"({"latest":"0.6.0","url":"https://x.invalid/d","notes":"n"})", info("0.6.0", "https://x.invalid/d", "n", false, false)},
        {200, R"({"latest":"0.6.1"})", info("0.6.1", nullptr, nullptr, true, false)},
        {200, R"({"latest":"0.5.9"})", info("0.5.9", nullptr, nullptr, false, false)},
        {200, R"({"latest":"0.10.0"})", info("0.10.0", nullptr, nullptr, true, false)},
        {200, R"({"latest":"0.6.0","minSupported":"0.6.0"})", info("0.6.0", nullptr, nullptr, false, false)},
        {200, R"({"latest":"0.5.0","minSupported":"0.6.1"})", info("0.5.0", nullptr, nullptr, false, true)},
        {200, R"({"latest":"v0.7.0"})", info("v0.7.0", nullptr, nullptr, false, false)},
        {200, R"({"latest":null,"notes":" keep  ","other":[1,{"x":2}]})", info(nullptr, nullptr, " keep  ", false, false)},
        {200, R"(["0.7.0",null,"n","0.7.0"])", info("0.7.0", nullptr, "n", true, true)},
        {200, " \r\n\t{\"latest\":\"0.7.0\"}\n", info("0.7.0", nullptr, nullptr, true, false)},
        {200, R"({"latest":7})", unexpected + "invalid type: integer `7`, expected a string"},
        {200, R"({"latest":"0.7.0","latest":"0.8.0"})", unexpected + "duplicate field `latest` at line 1 column 26"},
        {200, "{\"url\":\"u\",\n \"url\":\"v\"}", unexpected + "duplicate field `url` at line 2 column 6"},
        {200, R"({"latest":"0.7.0","l\u0061test":"0.8.0"})", unexpected + "duplicate field `latest` at line 1 column 31"},
        {200, R"({"latest":"0.7.0","other":1,"other":2})", info("0.7.0", nullptr, nullptr, true, false)},
        {200, R"({"other":{"x":1,"x":[{"y":2,"y":3}]},"latest":"0.7.0"})", info("0.7.0", nullptr, nullptr, true, false)},
        {200, R"({"other":[1e999,"\ud800"],"latest":"0.7.0"})", info("0.7.0", nullptr, nullptr, true, false)},
        {200, R"({"other":{"latest":"1.0.0"},"notes":"\"latest\":","latest":"0.7.0"})", info("0.7.0", nullptr, "\\\"latest\\\":", true, false)},
        {200, R"(["0.7.0",null,"n"])", unexpected + "invalid length 3, expected struct UpdateManifest with 4 elements"},
        {200, R"("0.7.0")", unexpected + "invalid type: string \"0.7.0\", expected struct UpdateManifest"},
        {200, R"({"latest":"0.7.0"} x)", unexpected + "trailing characters at line 1 column 20"},
        {200, "\xEF\xBB\xBF{}", unexpected + "byte order mark not allowed at line 1 column 1"},
        {204, "", unexpected + "EOF while parsing a value at line 1 column 0"},
        {304, "", "error update check failed (304 Not Modified)"},
        {404, "{}", "error update check failed (404 Not Found)"},
        {500, R"({"latest":"9.9.9"})", "error update check failed (500 Internal Server Error)"},
    };
    // One server serves every case; answer() replaces its reply before each check.
    ManifestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer(c.status, c.body);
        EXPECT_EQ(outcome_text(check_updates_at(server.base(), "0.6.0")), c.expected);
        // The request path is the same for every case, whatever the status or body.
        EXPECT_EQ(server.asked(), "/api/updates/tesmar?platform=windows");
    }
}

// The first case's expected notes hold MiB - 12 characters, and the 12 characters of {"notes":"
// and "} bring the answer to exactly 1048576 bytes, which is still accepted; one byte more is
// refused.
TEST(UpdateCheck, TheAnswerMayHoldAtMostOneMebibyte) {
    const std::string too_long = "error unexpected response from " + std::string(telemetry::builtin_api_host()) +
                                 ": the answer is longer than 1048576 bytes";
    constexpr std::uint64_t MiB = 1024 * 1024;
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {MiB, info(nullptr, nullptr, std::string(MiB - 12, 'x').c_str(), false, false)},
        {MiB + 1, too_long},
        {300'000'000, too_long},
    };
    for (const auto& [length, expected] : cases) {
        SCOPED_TRACE(length);
        ManifestServer server;
        server.answer_long(length);
        EXPECT_EQ(outcome_text(check_updates_at(server.base(), "0.6.0")), expected);
        // With a 300,000,000-byte answer this checks that the client stops reading after the
        // limit, instead of draining the whole body.
        EXPECT_LT(server.sent(), 100 * MiB) << "the rest of a long answer is not read";
    }
}

// The reply {"latest": never completes. With Silent, the check reports that the host could not be
// reached; with Stalls, it reports an unexpected response. Both fail after the 1 s limit passed in
// the options.
TEST(UpdateCheck, AServiceThatDoesNotFinishItsAnswerIsGivenUpAfterTheTimeLimit) {
    const std::string host(telemetry::builtin_api_host());
    const std::vector<std::pair<ManifestServer::Trouble, std::string>> cases{
        {ManifestServer::Trouble::Silent, "error could not reach " + host + ": no complete answer within 1 s"},
        {ManifestServer::Trouble::Stalls, "error unexpected response from " + host + ": no complete answer within 1 s"},
    };
    for (const auto& [trouble, expected] : cases) {
        SCOPED_TRACE(expected);
        ManifestServer server;
        server.answer(200, R"({"latest":)", trouble);
        EXPECT_EQ(outcome_text(check_updates_at(server.base(), "0.6.0", {.time_limit = 1s})), expected);
    }
}

// The base is not normalised: a trailing slash yields a request path that starts with two slashes,
// and the answer is still parsed.
TEST(UpdateCheck, ABaseWithATrailingSlashIsUsedAsItIs) {
    ManifestServer server;
    server.answer(200, "{}");
    EXPECT_EQ(outcome_text(check_updates_at(server.base() + "/", "0.6.0")), info(nullptr, nullptr, nullptr, false, false));
    EXPECT_EQ(server.asked(), "//api/updates/tesmar?platform=windows");
}

// The first base comes from a server that has already been destroyed, so nothing listens there;
// the second is empty. Only the prefix is compared, because the rest is the HTTP client's own
// description.
TEST(UpdateCheck, AServiceThatCannotBeReachedNamesTheBuiltInHost) {
    std::string closed;
    {
        ManifestServer gone;
        closed = gone.base();
    }
    const std::string prefix = "error could not reach " + std::string(telemetry::builtin_api_host()) + ": ";
    for (const auto& base : {closed, std::string()}) {
        SCOPED_TRACE(base);
        const auto text = outcome_text(check_updates_at(base, "0.6.0"));
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_GT(text.size(), prefix.size()) << "the client's description follows";
    }
}

// Calls update_info_json directly, with no server. "0.6.0-beta.1" does not parse as a version, so
// neither flag is set, even though latest and the minimum are both 9.0.0.
TEST(UpdateCheck, AnUnreadableRunningVersionRaisesNoFlag) {
    const UpdateManifest manifest{"9.0.0", std::nullopt, std::nullopt, "9.0.0"};
    EXPECT_EQ("answer " + update_info_json(manifest, "0.6.0-beta.1"), info("9.0.0", nullptr, nullptr, false, false));
}

// Surrounding whitespace is trimmed, including no-break, ideographic and paragraph-separator
// spaces. Leading zeros and a single "+" per part are accepted. The 64-bit maximum is accepted and
// one more is refused, as are fullwidth digits, a "v" prefix and pre-release suffixes.
TEST(ParseVersion, AcceptsOnlyThreeNumbers) {
    using V = std::optional<Version>;
    const std::vector<std::pair<std::string, V>> cases{
        {"0.6.0", Version{0, 6, 0}},
        {" 1.10.2\n", Version{1, 10, 2}},
        {"\u00A0\u30001.2.3\u2029", Version{1, 2, 3}},
        {"007.0.1", Version{7, 0, 1}},
        {"+1.2.+3", Version{1, 2, 3}},
        {"18446744073709551615.0.0", Version{18446744073709551615ULL, 0, 0}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.3-beta.1", std::nullopt},
        {"1..3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"1.2.++3", std::nullopt},
        {"1.2.+", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"\uFF11.2.3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_version(text), expected) << text;
    EXPECT_LT(*parse_version("0.6.0"), *parse_version("0.6.1"));
    EXPECT_LT(*parse_version("0.6.0"), *parse_version("0.7.0"));
    EXPECT_LT(*parse_version("0.6.0"), *parse_version("1.0.0"));
    // Each part is ordered as a number, so 0.10.0 is greater than 0.9.9.
    EXPECT_GT(*parse_version("0.10.0"), *parse_version("0.9.9"));
}

}  // namespace
}  // namespace desktop
