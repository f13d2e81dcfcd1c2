// The job thread and what it emits.

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include "report_file.hpp"
#include "common/number_text.hpp"
#include "common/system_path.hpp"
#include "common/utf8.hpp"
#include "desktop/app_state.hpp"
#include "desktop/jobs.hpp"
#include "json_text.hpp"
#include "tesmar/report_html.hpp"
#include "tesmar/report_json.hpp"

namespace desktop {
namespace fs = std::filesystem;

namespace {

// Records one "check_run" event per finished analysis, with the wall time in milliseconds when
// known; 2.5 s is sent as 2500.
void track_check_run(shell::App& app, const JobOutcome& outcome) {
    // Cancelled runs are not counted, whichever job type they came from.
    if (outcome.cancelled) return;
    // Jobs only come from commands, which run after AppState is registered.
    const auto state = app.state().try_state<AppState>();
    if (!state) return;
    if (outcome.wall_s) {
        state->telemetry.track_value("check_run", *outcome.wall_s * 1000.0);
    } else {
        state->telemetry.track("check_run");
    }
}

// The visitor std::visit applies to each Job. It keeps the engine across jobs, so a ReloadJob
// changes what later analyses use.
struct JobRunner {
    shell::AppHandle app;
    std::shared_ptr<SharedEngineStatus> status;
    JobServices services;
    // Empty when the last load failed; analyses then answer NO_ENGINE_ERROR through run_one_file.
    std::optional<tesmar::Engine> engine;

    void operator()(ReloadJob& job) {
        // The new engine is loaded while the old one is still held; a failed load leaves none.
        std::optional<tesmar::Engine> next = load_engine(*app, *status, job.model_dir, services.load_engine);
        engine.reset();
        engine = std::move(next);
    }

    void operator()(AnalyzeJob& job) {
        // The status is "working" for the run and afterwards "ready", which reflects whether an
        // engine is loaded.
        set_status(*app, *status, STATE_WORKING);
        const JobOutcome outcome = run_one_file(app, engine, services, job.id, job.path, *job.cancel);
        track_check_run(*app, outcome);
        // A report event is emitted for every outcome, including failures and cancellations, which
        // are told apart by the ok and cancelled fields.
        app->emit("tesmar:report", report_payload(outcome));
        set_ready(*app, *status, engine.has_value());
    }

    void operator()(BatchJob& job) {
        set_status(*app, *status, STATE_WORKING);
        // Counts only reports actually written to disk, not files analysed.
        std::size_t written = 0;
        bool stopped = false;
        BatchReportNames names;
        // A report name can lead onto one of the batch's own recordings: through a link, or
        // because a recording is itself named like a report.
        const tesmar::RecordingSet inputs(job.paths);
        for (std::size_t index = 0; index < job.paths.size(); ++index) {
            // A cancel seen between files, or one reported by run_one_file mid-file, stops the
            // batch. No progress event is sent for the stopped file.
            if (job.cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                break;
            }
            const fs::path& path = job.paths[index];
            JobOutcome outcome = run_one_file(app, engine, services, job.id, path, *job.cancel);
            if (outcome.cancelled) {
                stopped = true;
                break;
            }
            std::optional<tesmar::Band> band;
            // A report is written only for a successful analysis; a failed one still gets a
            // progress event carrying ok false and its error.
            if (outcome.report) {
                band = outcome.report->voice.band;
                // services.today, when set, replaces the system clock for the date printed in the
                // report.
                const std::string date = services.today ? services.today() : report_date();
                // names.next keeps report names unique within this batch, so two inputs sharing a
                // stem do not overwrite each other.
                const fs::path target = job.out_dir / names.next(path);
                auto wrote = write_report_file(target, tesmar::render_report_html(*outcome.report, date), inputs);
                if (wrote) {
                    ++written;
                } else {
                    // A write failure marks the file as failed even though analysis succeeded; its
                    // band is still sent.
                    outcome.ok = false;
                    outcome.error = "could not write the report: " + wrote.error().joined();
                }
            }
            app->emit("tesmar:batch-progress", batch_progress_payload(job.id, index, job.paths.size(), path,
                                                                      outcome.ok, band, outcome.error));
        }
        // Sent whether or not the batch was stopped; total is the number of paths requested, not
        // the number processed.
        app->emit("tesmar:batch-done", batch_done_payload(job.id, written, job.paths.size(), stopped));
        set_ready(*app, *status, engine.has_value());
    }
};

// Waits in one-hour slices and loops on a timeout. Only a Job or the Disconnected state of the
// channel ends the wait, and nullopt means no job can arrive any more.
std::optional<Job> receive_job(JobReceiver& jobs) {
    for (;;) {
        auto next = jobs.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        if (auto* job = std::get_if<Job>(&next)) return std::move(*job);
        if (std::holds_alternative<telemetry::Disconnected>(next)) return std::nullopt;
    }
}

}  // namespace

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

void job_thread(shell::AppHandle app, JobReceiver jobs, std::shared_ptr<SharedEngineStatus> status,
                fs::path model_dir, JobServices services) {
    // The engine starts empty and is loaded inside the try, so an exception while loading ends the
    // thread quietly, just as one during a job does.
    JobRunner runner{std::move(app), std::move(status), std::move(services), std::nullopt};
    try {
        runner.engine = load_engine(*runner.app, *runner.status, model_dir, runner.services.load_engine);
        while (auto job = receive_job(jobs)) std::visit(runner, *job);
    } catch (const std::exception&) {
        // Nothing is left to report to; the receiving end goes with this frame, so later sends
        // answer "worker is not running" instead of the process ending.
    }
}

// Checks, in order, that an engine exists, that the path has no NUL, that analysis succeeds and
// that the report serialises. The first failure returns with ok false and an error, while
// cancellation sets only the cancelled flag.
JobOutcome run_one_file(const shell::AppHandle& app, const std::optional<tesmar::Engine>& engine,
                        const JobServices& services, std::uint64_t id, const fs::path& path,
                        const std::atomic<bool>& cancel) {
    JobOutcome outcome;
    outcome.id = id;
    if (!engine) {
        outcome.error = NO_ENGINE_ERROR;
        return outcome;
    }
    // The system would see only the part before a NUL character: another file, analysed under
    // this name.
    if (auto usable = common::check_system_path(path); !usable) {
        outcome.error = usable.error().joined();
        return outcome;
    }
    // services.now is the clock used; timing covers only the analysis, not the JSON writing.
    const auto started = services.now();
    // The callback captures the app handle and the job id by value, so each progress event names
    // its job.
    const tesmar::ProgressCallback progress = [app, id](std::uint64_t done, std::uint64_t total) {
        app->emit("tesmar:progress", progress_payload(id, done, total));
    };
    auto result = services.analyze(*engine, path, cancel, progress);
    if (!result) {
        // Cancellation is recognised only by the outermost error text being exactly "cancelled";
        // in that case no error text is set.
        if (result.error().outermost() == "cancelled") {
            outcome.cancelled = true;
        } else {
            outcome.error = result.error().joined();
        }
        return outcome;
    }
    const auto elapsed = services.now() - started;
    // The report must serialise before the run counts as a success; if it does not, the whole
    // outcome fails.
    auto json = tesmar::write_report_json(*result);
    if (!json) {
        outcome.error = json.error().joined();
        return outcome;
    }
    // The wall time is built from whole seconds plus the remaining nanoseconds: 2 s and 345678901
    // ns give 2.345678901.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    outcome.ok = true;
    outcome.wall_s = static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9;
    outcome.report = std::move(*result);
    outcome.report_json = std::move(*json);
    return outcome;
}

std::string progress_payload(std::uint64_t id, std::uint64_t done, std::uint64_t total) {
    return "{\"id\":" + std::to_string(id) + ",\"done\":" + std::to_string(done) + ",\"total\":" +
           std::to_string(total) + "}";
}

std::string report_payload(const JobOutcome& outcome) {
    std::string out = "{\"id\":" + std::to_string(outcome.id);
    out += ",\"ok\":";
    out += json_bool(outcome.ok);
    out += ",\"cancelled\":";
    out += json_bool(outcome.cancelled);
    out += ",\"report\":";
    // report_json already holds JSON text, so it is inserted as is, without quoting.
    out += outcome.report_json ? *outcome.report_json : "null";
    out += ",\"wallS\":";
    if (outcome.wall_s) {
        common::append_json_number(out, *outcome.wall_s);
    } else {
        out += "null";
    }
    out += ",\"error\":";
    append_optional_json_string(out, outcome.error);
    return out + "}";
}

std::string batch_progress_payload(std::uint64_t id, std::size_t index, std::size_t total, const fs::path& path,
                                   bool ok, std::optional<tesmar::Band> band, const std::optional<std::string>& error) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"index\":" + std::to_string(index) +
                      ",\"total\":" + std::to_string(total) + ",\"path\":";
    // The path's native string is escaped as a JSON string.
    append_json_string(out, path.native());
    out += ",\"ok\":";
    out += json_bool(ok);
    out += ",\"band\":";
    if (band) {
        append_json_string(out, tesmar::band_name(*band));
    } else {
        out += "null";
    }
    out += ",\"error\":";
    append_optional_json_string(out, error);
    return out + "}";
}

std::string batch_done_payload(std::uint64_t id, std::size_t done, std::size_t total, bool cancelled) {
    return "{\"id\":" + std::to_string(id) + ",\"done\":" + std::to_string(done) + ",\"total\":" +
           std::to_string(total) + ",\"cancelled\":" + json_bool(cancelled) + "}";
}

std::string format_date(std::chrono::system_clock::time_point when) {
    // Flooring system_clock to days gives the UTC calendar day, not the local one.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
    char text[32];
    // The result is zero-padded as YYYY-MM-DD.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::string report_date() { return format_date(std::chrono::system_clock::now()); }

// Takes the last component that is neither empty nor ".", and drops the final extension unless the
// dot is the first character. "a/b/song.take1.wav" gives "song.take1", "dir/" gives "dir",
// ".profile" stays ".profile", and "/", "a/.." or "" give nullopt.
std::optional<std::string> path_stem(const fs::path& path) {
    std::optional<fs::path> last;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (!last || *last == ".." || *last == "/") return std::nullopt;
    const std::string name = last->native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

namespace {

// "<stem> (voice analysis).html" or "<stem> (<suffix>) (voice analysis).html", the stem cut short
// where the name would exceed the longest a folder entry may have: such a report could never be
// written, and the recording's own name may be that long.
std::string report_file_name(std::string_view stem, std::optional<unsigned> suffix) {
    const std::string ending = (suffix ? " (" + std::to_string(*suffix) + ")" : "") + " (voice analysis).html";
    // The ending is 22 bytes without a suffix, so the stem may keep at most NAME_MAX − 22 bytes.
    return std::string(common::cut_at_char_boundary(stem, NAME_MAX - ending.size())) + ending;
}

}  // namespace

std::string BatchReportNames::next(const fs::path& input) {
    // An input with no usable stem is reported under "recording".
    const std::string stem = path_stem(input).value_or("recording");
    std::string name = report_file_name(stem, std::nullopt);
    // Names are only ever added, so every suffix below the one last given to this stem is still
    // taken: the search goes on from there.
    unsigned& n = next_suffix_.try_emplace(stem, 2).first->second;
    while (used_.contains(name)) name = report_file_name(stem, n++);
    used_.insert(name);
    return name;
}

}  // namespace desktop
