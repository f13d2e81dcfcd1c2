// desktop-backend-harness asking an update service on 127.0.0.1 that answers without measure:
// the check ends with its error while the program stays small.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness_process.hpp"
#include "manifest_server.hpp"
#include "telemetry/api_base.hpp"
#include "test_support/scoped_env.hpp"

namespace {

using Json = nlohmann::ordered_json;

TEST(HarnessUpdateCheck, A300MegabyteAnswerEndsTheCheckWithItsErrorInLittleMemory) {
    // Decimal megabytes: 300 * MB is 300,000,000 bytes.
    constexpr std::uint64_t MB = 1000 * 1000;
    desktop_test::ManifestServer service;
    service.answer_long(300 * MB);
    // Points the update check at the local service for the harness the next line starts.
    const test_support::ScopedEnv base("QUELLWISE_API_BASE", service.base());
    desktop_test::Harness harness;
    harness.send(R"({"id":1,"cmd":"check_updates"})");
    const auto lines = harness.read_until([](const Json& line) { return line.contains("id") && line["id"] == 1; });
    ASSERT_FALSE(lines.empty());
    // The error names the built-in API host, not the local base, and the limit of 1048576 bytes.
    EXPECT_EQ(lines.back().dump(), Json({{"id", 1},
                                         {"ok", false},
                                         {"error", "unexpected response from " + std::string(telemetry::builtin_api_host()) +
                                                       ": the answer is longer than 1048576 bytes"}})
                                       .dump());
    const auto peak = harness.peak_memory_kib();
    ASSERT_TRUE(peak);
    // VmHWM under 100 MiB (102400 KiB), a third of the answer's size, shows the body was not held
    // in full.
    EXPECT_LT(*peak, 100 * 1024u) << "KiB at the most";
    // The service sent less than the whole answer, so the harness stopped reading once it passed
    // its limit.
    EXPECT_LT(service.sent(), 300 * MB) << "the answer was not read to its end";
    std::vector<Json> rest;
    EXPECT_EQ(harness.finish(rest), 0);
}

}  // namespace
