/*
 * Parses a crash report's text into a CrashReport with read_record. The four required text fields
 * come in a fixed order: message, location, thread, backtrace. If read_record fails, the result is
 * empty.
 */
#include "telemetry/crash_report.hpp"

#include <array>

#include "record_reader.hpp"

namespace telemetry {
namespace {

constexpr std::array<FieldRule, 4> kReportFields{{
    {"message", FieldKind::Text, true},
    {"location", FieldKind::Text, true},
    {"thread", FieldKind::Text, true},
    {"backtrace", FieldKind::Text, true},
}};

}  // namespace

std::optional<CrashReport> parse_crash_report(std::string_view text) {
    auto values = read_record(text, kReportFields);
    if (!values) return std::nullopt;
    // The index follows the order in kReportFields, and each value is moved out; std::get throws
    // if the slot holds another alternative.
    auto text_at = [&](std::size_t i) { return std::get<std::string>(std::move((*values)[i])); };
    return CrashReport{text_at(0), text_at(1), text_at(2), text_at(3)};
}

}  // namespace telemetry
