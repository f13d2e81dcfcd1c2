/*
 * Finds an ffmpeg/ffprobe pair by trying candidate folders in a fixed order: the model folder,
 * TESMAR_FFMPEG_DIR when present, the bin folders of ffmpeg builds beside each ancestor of the
 * executable, then the absolute PATH entries. The first folder holding both programs wins.
 * build_engine then loads the scorer from the model folder. It also reads the optional trust list
 * from that folder, which check_content_credentials later uses.
 */
#include "tesmar/engine.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "common/utf8.hpp"
#include "platform/known_folders.hpp"
#include "platform/read_file.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BUILD_FOLDERS[] = {"tools/ffmpeg", "clipworks-desktop/tools/ffmpeg"};

// Exists and, following links, is not a folder; an error reading the attributes disqualifies it.
bool is_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A status error such as a permission failure gives false. A broken link also gives false,
    // since links are followed.
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool holds_both_tools(const fs::path& dir) { return is_file(dir / FFMPEG_PROGRAM) && is_file(dir / FFPROBE_PROGRAM); }

// The bin folders of ffmpeg builds under tools/ffmpeg (and the clipworks-desktop one) of every
// ancestor of the executable, the executable's own path first.
std::vector<fs::path> build_folders_near(const fs::path& executable) {
    std::vector<fs::path> out;
    // Walks from the executable's own path up to the root. For a file path, the joined folders are
    // not directories and are skipped.
    for (fs::path ancestor = executable; !ancestor.empty(); ancestor = ancestor.parent_path()) {
        for (const auto relative : BUILD_FOLDERS) {
            const auto dir = ancestor / relative;
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            fs::directory_iterator it(dir, ec);
            if (ec) continue;
            std::vector<fs::path> found;
            while (auto build = next_ffmpeg_build_dir(it)) found.push_back(std::move(*build));
            // Builds are ordered within each folder only. Folders nearer the executable still come
            // first.
            std::stable_sort(found.begin(), found.end(), ffmpeg_candidate_less);
            out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        // The root is its own parent, so without this stop the loop would never end.
        if (ancestor == ancestor.parent_path()) break;
    }
    return out;
}

// PATH's absolute folders, in order. Empty and relative entries would name the working folder.
std::vector<fs::path> path_folders(std::string_view path_variable) {
    std::vector<fs::path> out;
    while (true) {
        const auto colon = path_variable.find(':');
        const fs::path entry(path_variable.substr(0, colon));
        // "/usr/bin::bin:/opt" gives /usr/bin and /opt: the empty entry and "bin" are dropped.
        if (entry.is_absolute()) out.push_back(entry);
        if (colon == std::string_view::npos) break;
        path_variable.remove_prefix(colon + 1);
    }
    return out;
}

// The whole file as UTF-8 text, or nothing on any failure (missing, a folder, a read error, not
// UTF-8).
std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto text = platform::read_regular_file(path);
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<fs::path> next_ffmpeg_build_dir(fs::directory_iterator& it) {
    const fs::directory_iterator end;
    while (it != end) {
        auto bin = it->path() / "bin";
        std::error_code ec;
        it.increment(ec);
        // The entry taken before a failed increment is still checked before the loop ends.
        if (ec) it = end;  // a listing that fails part-way ends there
        // Only ffmpeg is required here; locate_ffmpeg checks for ffprobe later through
        // holds_both_tools.
        if (is_file(bin / FFMPEG_PROGRAM)) return bin;
    }
    return std::nullopt;
}

std::pair<bool, std::string> ffmpeg_candidate_key(const fs::path& dir) {
    auto text = common::utf8_lossy(dir.string());
    // `false` sorts before `true`, so paths containing "shared" come first, then by text. For
    // example, ".../ffmpeg-shared/bin" comes before ".../ffmpeg-static/bin".
    const bool not_shared = text.find("shared") == std::string::npos;
    return {not_shared, std::move(text)};
}

bool ffmpeg_candidate_less(const fs::path& a, const fs::path& b) {
    return ffmpeg_candidate_key(a) < ffmpeg_candidate_key(b);
}

common::Result<FfmpegTools> locate_ffmpeg(const FfmpegSearch& search) {
    std::vector<fs::path> candidates = {search.model_dir};
    // The variable's folder is tried only when present, right after the model folder.
    if (search.ffmpeg_dir.present()) candidates.emplace_back(search.ffmpeg_dir.value);
    if (search.executable) {
        auto near = build_folders_near(*search.executable);
        candidates.insert(candidates.end(), near.begin(), near.end());
    }
    if (search.path_variable) {
        auto on_path = path_folders(*search.path_variable);
        candidates.insert(candidates.end(), on_path.begin(), on_path.end());
    }
    // Candidates may repeat; the first one holding both programs is returned.
    for (const auto& dir : candidates)
        if (holds_both_tools(dir)) return FfmpegTools{dir / FFMPEG_PROGRAM, dir / FFPROBE_PROGRAM};
    return common::Error("ffmpeg binaries not found (set TESMAR_FFMPEG_DIR)");
}

common::Result<FfmpegTools> locate_ffmpeg(const fs::path& model_dir) {
    const auto path = platform::env_value("PATH");
    std::optional<std::string> path_variable;
    // Only an absent PATH is skipped; any other state passes its value to path_folders.
    if (path.state != platform::EnvValue::State::Absent) path_variable = path.value;
    return locate_ffmpeg(
        FfmpegSearch{model_dir, platform::env_value("TESMAR_FFMPEG_DIR"), platform::executable_path(), path_variable});
}

common::Result<Engine> build_engine(FfmpegTools tools, const fs::path& model_dir) {
    auto scorer = load_scorer(model_dir);
    if (!scorer) return std::move(scorer).error();
    // A missing, unreadable or non-UTF-8 trust list gives no trust text, and the C2PA reader then
    // runs with default settings.
    return Engine{std::move(tools), std::move(*scorer), read_utf8_file(model_dir / "C2PA-TRUST-LIST.pem"), {}};
}

}  // namespace tesmar
