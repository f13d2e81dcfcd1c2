#pragma once
// The job thread: it owns the engine, takes reloads, single-file analyses and batches from the job
// channel one at a time, and reports status, progress and results as events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "desktop/engine_status.hpp"
#include "shell/app.hpp"
#include "telemetry/channel.hpp"
#include "tesmar/analysis.hpp"
#include "tesmar/report.hpp"

namespace desktop {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

struct ReloadJob {
    std::filesystem::path model_dir;
};
struct AnalyzeJob {
    std::filesystem::path path;
    CancelFlag cancel;
    std::uint64_t id = 0;
};
struct BatchJob {
    std::vector<std::filesystem::path> paths;
    std::filesystem::path out_dir;
    CancelFlag cancel;
    std::uint64_t id = 0;
};
using Job = std::variant<ReloadJob, AnalyzeJob, BatchJob>;

// Unbounded, many senders, one receiver; a send fails only once the job thread has ended.
using JobChannel = telemetry::Channel<Job>;
using JobSender = JobChannel::Sender;
using JobReceiver = JobChannel::Receiver;

inline constexpr const char* NO_ENGINE_ERROR = "The analysis engine is still downloading. One moment.";

// What the job thread calls; the library's functions unless a test hands in its own.
using AnalyzeFunction = std::function<common::Result<tesmar::Report>(
    const tesmar::Engine&, const std::filesystem::path&, const std::atomic<bool>&, const tesmar::ProgressCallback&)>;
struct JobServices {
    EngineLoader load_engine = open_library_engine;
    AnalyzeFunction analyze = tesmar::analyze;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<std::string()> today;  // report_date when empty
};

struct JobOutcome {
    std::uint64_t id = 0;
    bool ok = false;
    bool cancelled = false;
    std::optional<double> wall_s;
    std::optional<tesmar::Report> report;
    std::optional<std::string> report_json;  // the report's JSON text, made once on success
    std::optional<std::string> error;
};

// The thread body: loads the engine for `model_dir`, then runs jobs until every sender is gone.
void job_thread(shell::AppHandle app, JobReceiver jobs, std::shared_ptr<SharedEngineStatus> status,
                std::filesystem::path model_dir, JobServices services);

// One analysis with its progress events; a missing engine, a failure and a cancel are outcomes.
JobOutcome run_one_file(const shell::AppHandle& app, const std::optional<tesmar::Engine>& engine,
                        const JobServices& services, std::uint64_t id, const std::filesystem::path& path,
                        const std::atomic<bool>& cancel);

// The event payloads, compact, keys in their fixed order.
std::string progress_payload(std::uint64_t id, std::uint64_t done, std::uint64_t total);
std::string report_payload(const JobOutcome& outcome);
std::string batch_progress_payload(std::uint64_t id, std::size_t index, std::size_t total,
                                   const std::filesystem::path& path, bool ok, std::optional<tesmar::Band> band,
                                   const std::optional<std::string>& error);
std::string batch_done_payload(std::uint64_t id, std::size_t done, std::size_t total, bool cancelled);

// Today's date in UTC, YYYY-MM-DD.
std::string report_date();
std::string format_date(std::chrono::system_clock::time_point when);

// The file name without its last extension; nothing for "..", a root or an empty path.
std::optional<std::string> path_stem(const std::filesystem::path& path);

// "<stem> (voice analysis).html"; a stem already used in the batch gets " (2)", " (3)", ... A stem
// too long for the whole to fit in a folder entry is cut short on a character boundary.
class BatchReportNames {
public:
    std::string next(const std::filesystem::path& input);

private:
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, unsigned> next_suffix_;  // per stem: where the search for a free suffix goes on
};

}  // namespace desktop
