// A report as the desktop page hands it back: any JSON through read_report, then the HTML evidence
// page. No crash; a report that was read writes back to JSON that reads as the same report (when
// every number is finite: the writer turns the rest into null); the page never gains markup from
// the report's texts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_reader.hpp"
#include "fuzz_check.hpp"
#include "tesmar/report_html.hpp"
#include "tesmar/report_json.hpp"

namespace {

bool all_finite(const tesmar::Report& report) {
    const auto& voice = report.voice;
    if (!std::isfinite(report.probe.duration_s) || !std::isfinite(voice.mean_llr) || !std::isfinite(voice.min_llr) ||
        !std::isfinite(voice.max_llr))
        return false;
    for (const auto& segment : voice.segments) {
        if (!std::isfinite(segment.start_s) || !std::isfinite(segment.dur_s) || !std::isfinite(segment.llr)) return false;
    }
    for (const float peak : report.waveform.peaks) {
        if (!std::isfinite(peak)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = common::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    const auto report = tesmar::read_report(*json);
    if (!report) {
        FUZZ_CHECK(!report.error().outermost().empty());
        return 0;
    }

    const auto written = tesmar::write_report_json(*report);
    FUZZ_CHECK(written.ok());  // the input path came from JSON, so it is UTF-8
    if (all_finite(*report)) {
        const auto reread = common::read_json(*written);
        FUZZ_CHECK(reread.ok());
        const auto again = tesmar::read_report(*reread);
        FUZZ_CHECK(again.ok() && *again == *report);
    }

    const std::string page = tesmar::render_report_html(*report, "via MCP");
    FUZZ_CHECK(page.find("<script") == std::string::npos && page.find("<SCRIPT") == std::string::npos);
    return 0;
}
