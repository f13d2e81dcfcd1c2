// The tool's answer: a compact summary of the Report for an AI assistant (not the Report's own
// JSON form), pretty-printed.
#include <cmath>

#include "analyze_tool.hpp"
#include "common/json_writer.hpp"
#include "tesmar/report_json.hpp"

namespace tesmar::mcp {
namespace {

std::string_view band_meaning(Band band) {
    switch (band) {
        case Band::strong_synthetic_indicators:
            return "strong signs of an AI generated voice";
        case Band::weak_synthetic_indicators:
            return "some signs of an AI generated voice";
        case Band::consistent_with_genuine:
            return "consistent with a genuine recording";
        case Band::inconclusive:
            break;
    }
    return "inconclusive";
}

// Singles are widened exactly first, so 0.1f shows as 0.10000000149011612.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json result_json(const Report& report) {
    Json segments = Json::array();
    for (const Segment& segment : report.voice.segments) {
        Json item = Json::object();
        item["start_s"] = number_or_null(segment.start_s);
        item["score"] = number_or_null(static_cast<double>(segment.llr));
        segments.push_back(std::move(item));
    }
    Json facts = Json::array();
    for (const Fact& fact : report.facts) {
        Json item = Json::object();
        item["label"] = fact.label;
        item["value"] = fact.value;
        item["note"] = fact.note;
        facts.push_back(std::move(item));
    }

    Json result = Json::object();
    result["band"] = band_name(report.voice.band);
    result["band_meaning"] = band_meaning(report.voice.band);
    result["mean_score"] = number_or_null(static_cast<double>(report.voice.mean_llr));
    result["segments"] = std::move(segments);
    result["content_credentials"] = provenance_to_json(report.provenance);
    result["file_facts"] = std::move(facts);
    result["duration_s"] = number_or_null(report.probe.duration_s);
    result["note"] = "Scores are indicators, not proof. Positive segment scores lean genuine, negative lean synthetic.";
    return result;
}

}  // namespace

std::string analysis_result_text(const Report& report) {
    // Doubles in their shortest round-trip form with a fractional zero on whole numbers.
    return common::write_json_pretty(result_json(report), 2);
}

}  // namespace tesmar::mcp
