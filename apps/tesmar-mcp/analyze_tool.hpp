#pragma once
// The analyze_recording tool: checks the path, finds and keeps the engine, runs the analysis,
// optionally writes the HTML evidence report, and answers with a JSON summary of the Report.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "mcp.hpp"
#include "tesmar/engine.hpp"
#include "tesmar/report.hpp"

namespace tesmar::mcp {

// Loaded by the first call that gets an engine, then kept for the life of the process.
struct ToolHandlerState {
    std::optional<Engine> engine;
};

// Everything the model folder lookup looks at, so that it can run as a pure function in tests.
struct ModelDirSearch {
    std::optional<std::string> model_dir_variable;        // TESMAR_MODEL_DIR as the system holds it
    std::optional<std::filesystem::path> local_app_data;  // the desktop program installs under it
    std::optional<std::filesystem::path> executable;      // a development build finds its source tree
};

// The same, read from this process's environment and executable.
ModelDirSearch model_dir_search();

// TESMAR_MODEL_DIR when it names a folder, else the desktop program's model folder when it exists,
// else spike/models of the first ancestor of the executable that holds CMakeLists.txt and libs/.
std::optional<std::filesystem::path> resolve_model_dir(const ModelDirSearch& search);

using ModelDirLookup = std::function<std::optional<std::filesystem::path>()>;

// Runs one tools/call of analyze_recording. The model folder is looked up, and the line naming it
// written to `log`, on each engine load until one succeeds. Failures come back with is_error set.
ToolResult handle_analyze_recording(ToolHandlerState& state, const Json& arguments,
                                    const ModelDirLookup& find_model_dir, std::ostream& log);

// The tool's answer: the Report summarised for an AI assistant, pretty-printed with a two-space
// indent and no final line feed; every number a double, non-finite ones null.
std::string analysis_result_text(const Report& report);

}  // namespace tesmar::mcp
