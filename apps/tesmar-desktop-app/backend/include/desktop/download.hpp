#pragma once
// The model pack download: every file of the pack that is not complete is fetched from the model
// host into the model folder through a ".part" file beside it, continued with a range request
// after an interruption, and moved to its name once its length is right; then the engine is
// loaded again. The download never runs anything it fetched.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "desktop/jobs.hpp"
#include "desktop/models.hpp"
#include "platform/exclusive_lock.hpp"
#include "shell/app.hpp"

namespace desktop {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Lets through at most one progress report per 200 ms, counted in whole milliseconds from the
// start of a file or from the previous report.
class ProgressThrottle {
public:
    using Emit = std::function<void(std::uint64_t received)>;
    ProgressThrottle(SteadyNow now, Emit emit) : now_(std::move(now)), emit_(std::move(emit)) {}

    // A file's part file has been opened.
    void restart();
    // A chunk has been written; `received` counts every byte of the pack so far.
    void after_chunk(std::uint64_t received);

private:
    SteadyNow now_;
    Emit emit_;
    std::chrono::steady_clock::time_point last_{};
};

struct DownloadConfig {
    std::string base_url;  // each file's address is base_url + "/" + its name
    std::span<const ModelPackFile> files = MODEL_PACK;
    SteadyNow now = std::chrono::steady_clock::now;
    // A connection that brings nothing for this long is given up like a cut one.
    std::chrono::seconds stall_limit{60};
};

using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t total)>;

// The model folder of one download, locked against every other download into it, of this
// process or another, for as long as this lives.
struct HeldPackFolder {
    std::filesystem::path dir;
    platform::ExclusiveLock lock;
};

// Creates `dir` with its parents and locks it. Nothing when another download holds it; else the
// held folder, or an error whose text is the one the page shows.
std::optional<common::Result<HeldPackFolder>> hold_pack_folder(const std::filesystem::path& dir);

// Fetches into the held folder every listed file that is not complete, in list order, reporting
// progress through `progress` and a last report of the whole size. Stops at the first failure,
// leaving its part file for the next run; the error's text is the one the page shows, and one of
// the file system names its file. A part file is only ever a regular file of the download's own
// that it can write (whatever else stands at its name goes, never written through), never grows
// beyond its file's listed size, and holds only bytes whose offsets the host's answers vouched
// for: a partial answer that does not continue it exactly, a whole one that declares another
// length than the file's or ends short without declaring one, and a body that runs past the
// answer's own last byte all discard it.
common::Result<void> download_pack(const DownloadConfig& config, const HeldPackFolder& folder,
                                   const std::atomic<bool>& cancel, const ProgressSink& progress);

// The build's model host with the pack's path, unless the program set another in the state store.
struct ModelHostOverride {
    std::string base_url;
};
std::string model_base_url(const shell::App& app);

// {"received":…,"total":…}
std::string download_progress_payload(std::uint64_t received, std::uint64_t total);
void emit_model_progress(shell::App& app, std::uint64_t received, std::uint64_t total);
// model:error with {"message":…}
void emit_model_error(shell::App& app, const std::string& message);

// The installed model folder held for a download (see hold_pack_folder).
std::optional<common::Result<HeldPackFolder>> hold_models_dir(const shell::App& app);

// The download task: the download into the held installed model folder (or the error of holding
// it), then the folder let go and the download slot emptied, then model:done and a Reload job, or
// model:error with the failure's text.
void run_model_download(const shell::AppHandle& app, const CancelFlag& cancel, common::Result<HeldPackFolder> folder);

}  // namespace desktop
