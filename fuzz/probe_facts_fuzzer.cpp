// ffprobe's description as any JSON: probe_from_json, then the file facts, the window estimate and
// the probe's way through the report JSON. No crash; a refused description is refused for having
// no audio stream or for being a playlist; a probe with a finite duration comes back unchanged from
// the report's JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "tesmar/analysis.hpp"
#include "tesmar/facts.hpp"
#include "tesmar/report_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto description = common::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!description) return 0;
    auto probe = tesmar::probe_from_json(*description);
    if (!probe) {
        const auto text = probe.error().joined();
        FUZZ_CHECK(text == "no audio stream in file" ||
                   text.starts_with("playlists and concatenation lists are not analysed (format "));
        return 0;
    }

    const auto facts = tesmar::build_facts(*probe);
    FUZZ_CHECK(facts.size() >= 4 && facts[0].label == "Container" && facts[1].label == "Audio");
    for (const auto& fact : facts) FUZZ_CHECK(common::is_valid_utf8(fact.value));
    FUZZ_CHECK(tesmar::expected_windows(probe->duration_s) >= 1);

    tesmar::Report report;
    report.input = "/recording.wav";
    report.probe = *probe;
    report.facts = facts;
    const auto written = tesmar::write_report_json(report);
    FUZZ_CHECK(written.ok());
    if (std::isfinite(probe->duration_s)) {
        const auto again = tesmar::read_report(*common::read_json(*written));
        FUZZ_CHECK(again.ok() && again->probe == *probe && again->facts == facts);
    }
    return 0;
}
