// analyze_file, batch_run, their cancels and reveal_path: the handlers only queue work for the job
// thread and answer the job id at once.

#include "common/system_path.hpp"
#include "desktop/commands.hpp"

namespace desktop {

namespace {

std::uint64_t take_job_id(AppState& state) { return state.next_job_id.fetch_add(1); }

// Queues a job whose id is the answer; the id stays used up when the job thread has ended.
Answer queue_job(AppState& state, Job job, std::uint64_t id) {
    if (!state.jobs.send(std::move(job))) return common::Error("worker is not running");
    return std::to_string(id);
}

}  // namespace

Answer analyze_file(const CommandContext& context) {
    auto path = arg<std::string>(context, "path");
    if (!path) return std::move(path).error();
    AppState& state = context.state;
    CancelFlag cancel = state.analysis_cancel_flag.replace();
    const std::uint64_t id = take_job_id(state);
    return queue_job(state, AnalyzeJob{std::move(*path), std::move(cancel), id}, id);
}

Answer batch_run(const CommandContext& context) {
    auto paths = arg<std::vector<std::string>>(context, "paths");
    if (!paths) return std::move(paths).error();
    auto out_dir = arg<std::string>(context, "outDir");
    if (!out_dir) return std::move(out_dir).error();
    if (paths->empty()) return common::Error("no files given");
    AppState& state = context.state;
    state.telemetry.track_value("batch_run", static_cast<double>(paths->size()));
    CancelFlag cancel = state.batch_cancel_flag.replace();
    const std::uint64_t id = take_job_id(state);
    return queue_job(state, BatchJob{{paths->begin(), paths->end()}, std::move(*out_dir), std::move(cancel), id}, id);
}

Answer cancel_analysis(const CommandContext& context) {
    context.state.analysis_cancel_flag.set();
    return null_answer();
}

Answer batch_cancel(const CommandContext& context) {
    context.state.batch_cancel_flag.set();
    return null_answer();
}

Answer reveal_path(const CommandContext& context) {
    auto path = arg<std::string>(context, "path");
    if (!path) return std::move(path).error();
    // The opener would show whatever the part before a NUL character names.
    if (auto usable = common::check_system_path(*path); !usable) return std::move(usable).error();
    if (auto shown = context.app->reveal(*path); !shown) return std::move(shown).error();
    return null_answer();
}

}  // namespace desktop
