// The telemetry files as they are read back at the next start: one queue-file line and one pending
// crash report, from any bytes. No crash; whatever is accepted comes back unchanged from its own
// written form; the crash texts' scrubbing and cutting keep their promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "json_text.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/event.hpp"

namespace {

constexpr std::string_view kHome = "/home/alice";

void check_event(std::string_view text) {
    const auto event = telemetry::parse_event_line(text);
    if (!event) return;
    // A value that is not finite is written as null, which reads back as no value.
    if (event->d && !std::isfinite(*event->d)) return;
    FUZZ_CHECK(telemetry::parse_event_line(telemetry::event_json(*event)) == event);
}

void check_crash_report(std::string_view text) {
    const auto report = telemetry::parse_crash_report(text);
    if (!report) return;
    const std::string_view fields[] = {report->message, report->location, report->thread, report->backtrace};
    const std::string_view keys[] = {"message", "location", "thread", "backtrace"};
    std::string written = "{";
    for (std::size_t i = 0; i < 4; ++i) {
        // Invalid UTF-8 is written as U+FFFD, so only valid texts can come back as they were.
        if (!common::is_valid_utf8(fields[i])) return;
        if (i > 0) written += ',';
        telemetry::json_text::append_string(written, keys[i]);
        written += ':';
        telemetry::json_text::append_string(written, fields[i]);
    }
    written += '}';
    FUZZ_CHECK(telemetry::parse_crash_report(written) == report);
}

void check_scrub_and_cut(std::string_view text) {
    FUZZ_CHECK(telemetry::scrub_user_paths(text).find(kHome) == std::string::npos);
    const auto head = common::cut_at_char_boundary(text, text.size() / 2);
    FUZZ_CHECK(head.size() <= text.size() / 2 || text.size() <= 1);
    FUZZ_CHECK(text.substr(0, head.size()) == head);
    if (common::is_valid_utf8(text)) FUZZ_CHECK(common::is_valid_utf8(head));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The crash hook scrubs the user's home folder and name out of its texts.
    ::setenv("HOME", std::string(kHome).c_str(), 1);
    ::setenv("USER", "alice", 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("USERNAME");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_event(text);
    check_crash_report(text);
    check_scrub_and_cut(text);
    return 0;
}
