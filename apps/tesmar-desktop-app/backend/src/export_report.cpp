// export_report: the report the page shows, rendered with today's UTC date and written whole.

#include <span>

#include "report_file.hpp"
#include "desktop/commands.hpp"
#include "tesmar/report_html.hpp"

namespace desktop {

Answer export_report(const CommandContext& context) {
    auto report = arg<tesmar::Report>(context, "report");
    if (!report) return std::move(report).error();
    auto out = arg<std::string>(context, "out");
    if (!out) return std::move(out).error();
    // Every export request counts, also one whose target is refused.
    context.state.telemetry.track("export_report");
    const std::string html = tesmar::render_report_html(*report, report_date());
    // A save dialog can point at the recording itself, which must never be replaced by its report.
    const tesmar::RecordingSet recording(std::span(&report->input, 1));
    if (auto wrote = write_report_file(*out, html, recording); !wrote) return std::move(wrote).error();
    return null_answer();
}

}  // namespace desktop
