// The analyze_recording handler over the real analysis library, ffmpeg and generated models:
// arguments and engine state in, is_error, text and the standard-error lines out.
#include "analyze_tool.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json_reader.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::mcp {
namespace {

namespace fs = std::filesystem;

// The handler's not-installed sentence word for word; the tests compare it exactly, so a change to
// either text makes them fail.
const std::string NOT_INSTALLED =
    "the Tesmar analysis engine is not installed. Open the Quellwise Tesmar app once and let it download its "
    "engine, then retry.";

// Reads in binary mode into one string, so the recording can be compared byte for byte before and
// after a call.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using test_support::ScopedEnv;

// Each test gets a fresh temporary folder, engine state, log and lookup count, while the tone
// recording is made once for the whole suite and shared by every test.
class AnalyzeTool : public testing::Test {
protected:
    // Runs once before the suite's first test; TearDownTestSuite drops the folder again after the
    // last one.
    static void SetUpTestSuite() {
        recordings_ = std::make_unique<test_support::TempDir>();
        // 10 s of tone without tags: four windows, no Content Credentials.
        test_support::sine_audio(tone(), 10.0, 44100, 2, {"-fflags", "+bitexact", "-map_metadata", "-1"});
    }
    static void TearDownTestSuite() { recordings_.reset(); }
    static fs::path tone() { return *recordings_ / "tone.wav"; }

    // The lookup lambda counts each call and returns model_dir_, which stays empty, and so reads
    // as not installed, until a test sets it.
    ToolResult call(const Json& arguments) {
        return handle_analyze_recording(
            state_, arguments,
            [this] {
                ++lookups_;
                return model_dir_;
            },
            log_);
    }
    ToolResult call_on_tone() { return call(Json{{"path", tone().string()}}); }

    // Always the same dir_/models folder, filled through model_folder with the named model.
    fs::path model_with(std::string_view model) {
        const fs::path dir = dir_ / "models";
        fs::create_directories(dir);
        test_support::model_folder(dir, model);
        return dir;
    }
    // The line the handler logs on each load attempt that got as far as finding ffmpeg; it matches
    // the handler's text as long as the temporary path is plain UTF-8.
    std::string models_line(const fs::path& dir) const { return "[tesmar-mcp] models " + dir.string() + "\n"; }

    static inline std::unique_ptr<test_support::TempDir> recordings_;
    test_support::TempDir dir_;
    std::optional<fs::path> model_dir_;  // what the model folder lookup finds
    // Stays 0 whenever a call is refused before engine work or an engine is already held.
    int lookups_ = 0;
    std::ostringstream log_;
    ToolHandlerState state_;
};

// Each row is refused before the engine is looked for, so nothing is logged and lookups_ stays 0.
TEST_F(AnalyzeTool, WrongArgumentsAreRefusedBeforeAnyEngineWork) {
    const fs::path folder = dir_.path();
    // The part before the NUL names the existing tone, so the path must fail for the NUL itself;
    // the system would see only that part.
    const std::string with_nul = tone().string() + std::string(1, '\0') + ".txt";
    const fs::path fifo = dir_ / "fifo.wav";
    // A named pipe: reading it would block until a writer came, so the path check must refuse it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A non-object argument, or a path that is absent, null or not a string, gives the
    // missing-argument text; a folder, an empty string or a missing file gives file-not-found with
    // the path echoed.
    const std::vector<std::pair<Json, std::string>> rows = {
        {Json::object(), "missing required argument: path"},
        {Json(nullptr), "missing required argument: path"},
        {Json::array({tone().string()}), "missing required argument: path"},
        {Json{{"path", 5}}, "missing required argument: path"},
        {Json{{"path", nullptr}}, "missing required argument: path"},
        {Json{{"report_path", (dir_ / "r.html").string()}}, "missing required argument: path"},
        {Json{{"path", folder.string()}}, "file not found: " + folder.string()},
        {Json{{"path", ""}}, "file not found: "},
        {Json{{"path", (folder / "missing.wav").string()}}, "file not found: " + (folder / "missing.wav").string()},
        {Json{{"path", with_nul}}, "file not found: " + with_nul},
        // Not regular files: the tools would wait on them for ever.
        {Json{{"path", fifo.string()}}, "file not found: " + fifo.string()},
        {Json{{"path", "/dev/null"}}, "file not found: /dev/null"},
        {Json{{"path", "/dev/stdin"}}, "file not found: /dev/stdin"},
    };
    for (const auto& [arguments, text] : rows) {
        const ToolResult result = call(arguments);
        EXPECT_TRUE(result.is_error) << arguments.dump();
        EXPECT_EQ(result.text, text) << arguments.dump();
    }
    EXPECT_EQ(lookups_, 0);
    EXPECT_EQ(log_.str(), "");
    EXPECT_FALSE(fs::exists(dir_ / "r.html"));
}

// model_dir_ is left empty, so the failure comes before ffmpeg is looked for and before any models
// line is logged.
TEST_F(AnalyzeTool, NoModelFolderMeansNotInstalled) {
    const ToolResult result = call_on_tone();
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, NOT_INSTALLED);
    EXPECT_EQ(log_.str(), "");
}

// Each row has its own state, log and model folder; the build error's outermost text is the
// answer, the models line is still logged because it comes before the build, and no engine is
// kept.
TEST_F(AnalyzeTool, EngineFailuresAreReportedByTheirOutermostText) {
    struct Row {
        std::string model;  // empty: a folder without a model file
        std::function<std::string(const fs::path&)> text;
    };
    const std::vector<Row> rows = {
        {"not_a_model", [](const fs::path& dir) { return "loading " + (dir / "voice_analysis.onnx").string(); }},
        {"", [](const fs::path& dir) { return "no model file in " + dir.string(); }},
    };
    for (const Row& row : rows) {
        ToolHandlerState fresh;
        std::ostringstream log;
        test_support::TempDir models;
        if (!row.model.empty()) test_support::model_folder(models.path(), row.model);
        const ToolResult result =
            handle_analyze_recording(fresh, Json{{"path", tone().string()}}, [&] { return models.path(); }, log);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, row.text(models.path()));
        EXPECT_EQ(log.str(), models_line(models.path()));
        EXPECT_FALSE(fresh.engine.has_value());
    }
}

// PATH points at a folder without ffmpeg and TESMAR_FFMPEG_DIR is unset, so locating the tools
// fails; nothing is logged, because the models line is written only after the tools are found.
TEST_F(AnalyzeTool, MissingFfmpegIsReportedBeforeTheStandardErrorLine) {
    model_dir_ = model_with("stand_in");
    const ScopedEnv path("PATH", dir_.path().string());
    const ScopedEnv ffmpeg_dir("TESMAR_FFMPEG_DIR", std::nullopt);
    const ToolResult result = call_on_tone();
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.text, "ffmpeg binaries not found (set TESMAR_FFMPEG_DIR)");
    EXPECT_EQ(log_.str(), "");
}

// The first call fails to load and keeps no engine; once a loadable model is put into the same
// folder, the second call loads it and the third reuses the held engine with the same text.
TEST_F(AnalyzeTool, FailedLoadIsRetriedAndALoadedEngineIsKept) {
    model_dir_ = model_with("not_a_model");
    const ToolResult first = call_on_tone();
    EXPECT_TRUE(first.is_error);
    EXPECT_EQ(first.text, "loading " + (*model_dir_ / "voice_analysis.onnx").string());

    test_support::model_folder(*model_dir_, "stand_in");
    const ToolResult second = call_on_tone();
    EXPECT_FALSE(second.is_error) << second.text;
    const ToolResult third = call_on_tone();
    EXPECT_FALSE(third.is_error) << third.text;
    EXPECT_EQ(third.text, second.text);

    // Once loaded, the engine is neither looked up again nor checked: even a removed model folder
    // goes unnoticed.
    fs::remove_all(*model_dir_);
    // The held engine still analyses after its folder is gone, and a missing recording is still
    // refused by the path check.
    EXPECT_FALSE(call_on_tone().is_error);
    EXPECT_EQ(call(Json{{"path", (dir_ / "gone.wav").string()}}).text,
              "file not found: " + (dir_ / "gone.wav").string());

    // Two lookups and two log lines, one each for the failed load and the successful one; later
    // calls never reach the lookup.
    EXPECT_EQ(log_.str(), models_line(*model_dir_) + models_line(*model_dir_));
    EXPECT_EQ(lookups_, 2);
}

// A full run on the 10 s tone expects four windows starting at the times shown, each scored 2.0,
// and band inconclusive; the file facts are checked only for their shape.
TEST_F(AnalyzeTool, ResultSummarisesTheReport) {
    model_dir_ = model_with("stand_in");
    const ToolResult result = call_on_tone();
    ASSERT_FALSE(result.is_error) << result.text;
    const std::string window = "    {\n      \"start_s\": {},\n      \"score\": 2.0\n    }";
    EXPECT_TRUE(result.text.starts_with(
        "{\n  \"band\": \"inconclusive\",\n  \"band_meaning\": \"inconclusive\",\n  \"mean_score\": 2.0,\n"
        "  \"segments\": [\n    {\n      \"start_s\": 0.0,\n      \"score\": 2.0\n    },\n    {\n"
        "      \"start_s\": 2.01875,\n      \"score\": 2.0\n    },\n    {\n      \"start_s\": 4.0375,\n"
        "      \"score\": 2.0\n    },\n    {\n      \"start_s\": 5.9625,\n      \"score\": 2.0\n    }\n  ],\n"
        "  \"content_credentials\": {\n    \"state\": \"none\"\n  },\n  \"file_facts\": [\n"))
        << result.text;
    EXPECT_TRUE(result.text.ends_with(
        "  ],\n  \"duration_s\": 10.0,\n  \"note\": \"Scores are indicators, not proof. Positive segment scores lean "
        "genuine, negative lean synthetic.\"\n}"))
        << result.text;

    // The text must parse back as JSON, and each fact must hold exactly label, value and note, all
    // strings, in that order.
    const auto parsed = common::read_json(result.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().joined();
    ASSERT_FALSE(parsed->at("file_facts").empty());
    for (const Json& fact : parsed->at("file_facts")) {
        ASSERT_EQ(fact.size(), 3u);
        auto key = fact.begin();
        for (const char* name : {"label", "value", "note"}) {
            EXPECT_EQ(key.key(), name);
            EXPECT_TRUE(key->is_string());
            ++key;
        }
    }
}

// A text file named .wav makes the probe fail; the answer starts with the ffprobe text, and the
// engine loaded before the failure stays held, so the next call works with no second lookup or log
// line.
TEST_F(AnalyzeTool, FailedAnalysisGivesTheWholeChainAndKeepsTheEngine) {
    model_dir_ = model_with("stand_in");
    const fs::path text_file = dir_ / "notes.wav";
    std::ofstream(text_file) << "not audio at all";
    const ToolResult failed = call(Json{{"path", text_file.string()}});
    EXPECT_TRUE(failed.is_error);
    EXPECT_TRUE(failed.text.starts_with("ffprobe failed: ")) << failed.text;
    EXPECT_TRUE(state_.engine.has_value());
    EXPECT_FALSE(call_on_tone().is_error);
    EXPECT_EQ(log_.str(), models_line(*model_dir_));
}

// Checked before the engine is even looked for: the recording stays byte for byte, and nothing is
// written into a device or a pipe (such as the server's own standard output).
TEST_F(AnalyzeTool, ReportTargetsThatAreTheRecordingOrNoRegularFileAreRefusedFirst) {
    const fs::path recording = dir_ / "rec.wav";
    fs::copy_file(tone(), recording);
    const std::string bytes = read_file(recording);
    // A symlink and a hard link to the recording, and a path through sub/.., must all count as the
    // recording itself, not only the identically spelled path.
    fs::create_symlink("rec.wav", dir_ / "link.html");
    fs::create_hard_link(recording, dir_ / "hard.html");
    fs::create_directory(dir_ / "sub");
    // A pipe, and a symlink to it, must be refused as not regular files instead of being opened
    // for writing.
    const fs::path fifo = dir_ / "pipe.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe.html", dir_ / "link-to-pipe.html");

    const std::string same = "the report would overwrite the recording: ";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {recording.string(), same + recording.string()},
        {(dir_ / "link.html").string(), same + (dir_ / "link.html").string()},
        {(dir_ / "hard.html").string(), same + (dir_ / "hard.html").string()},
        {(dir_ / "sub" / ".." / "rec.wav").string(), same + (dir_ / "sub" / ".." / "rec.wav").string()},
        {"/dev/null", "not a regular file: /dev/null"},
        {"/dev/zero", "not a regular file: /dev/zero"},
        {fifo.string(), "not a regular file: " + fifo.string()},
        {(dir_ / "link-to-pipe.html").string(), "not a regular file: " + (dir_ / "link-to-pipe.html").string()},
    };
    for (const auto& [report_path, text] : rows) {
        const ToolResult result = call(Json{{"path", recording.string()}, {"report_path", report_path}});
        EXPECT_TRUE(result.is_error) << report_path;
        EXPECT_EQ(result.text, text);
    }
    // The recording is unchanged, the pipe is still a pipe and no lookup happened, so every
    // refusal came before engine work.
    EXPECT_EQ(read_file(recording), bytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(lookups_, 0);
}

// report_path values that are not strings are ignored and the call succeeds; failing targets give
// the system's error text; an existing report is replaced.
TEST_F(AnalyzeTool, ReportFile) {
    model_dir_ = model_with("stand_in");
    const fs::path reports = dir_ / "reports";
    fs::create_directories(reports);
    const fs::path existing = reports / "old.html";
    std::ofstream(existing) << "an older report";
    // A NUL inside the report name must fail rather than write to the x.html part before it.
    const std::string nul_name = (reports / "x.html").string() + std::string(1, '\0') + "y";

    struct Row {
        Json report_path;
        bool is_error;
        std::string text;  // for failures
    };
    // The three non-string rows write no report; the next three fail with the operating system's
    // text for a missing parent folder, a folder as target and a NUL in the name.
    const std::vector<Row> rows = {
        {true, false, ""},
        {5, false, ""},
        {nullptr, false, ""},
        {(dir_ / "no-such-folder" / "r.html").string(), true, "No such file or directory (os error 2)"},
        {reports.string(), true, "Is a directory (os error 21)"},
        {nul_name, true, "Invalid argument (os error 22)"},
        {existing.string(), false, ""},
    };
    for (const Row& row : rows) {
        const ToolResult result = call(Json{{"path", tone().string()}, {"report_path", row.report_path}});
        EXPECT_EQ(result.is_error, row.is_error) << row.report_path.dump();
        if (row.is_error) {
            EXPECT_EQ(result.text, row.text);
        } else {
            EXPECT_TRUE(result.text.starts_with("{\n  \"band\": ")) << result.text;
        }
    }

    // Only the existing file was written (over the old one); nothing else appeared.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(reports)) files.push_back(entry.path());
    // Only old.html is in the folder: no file is left behind by any write, failed or not.
    EXPECT_EQ(files, std::vector<fs::path>{existing});
    const std::string page = read_file(existing);
    EXPECT_TRUE(page.starts_with("<!doctype html>\n"));
    // The page names the recording, its 0:10 length and the "via MCP" text the handler passes to
    // the renderer.
    EXPECT_NE(page.find("tone.wav \u00B7 0:10 \u00B7 generated on via MCP</div>"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

// Pins the exact text: non-finite values become null, the float 0.1f widens to
// 0.10000000149011612, whole numbers keep a .0, quotes, line feed and tab are escaped, and
// non-ASCII characters stay as UTF-8.
TEST(AnalysisResultText, ExactForm) {
    Report report;
    report.input = "/r/x.wav";
    report.probe.duration_s = std::numeric_limits<double>::infinity();
    report.voice.segments = {{0.0, 4.0375, 0.1f}, {2.01875, 4.0375, -std::numeric_limits<float>::infinity()},
                             {std::numeric_limits<double>::quiet_NaN(), 4.0375, -3.5f}};
    report.voice.mean_llr = std::numeric_limits<float>::quiet_NaN();
    report.voice.band = Band::inconclusive;
    report.provenance = Provenance::Valid{"Maker \"X\"", std::nullopt, "Org\n\u00E9", true, false};
    report.facts = {{"Format", "WAV \u00B7 pcm", ""}, {"Tab\t", "1", "note"}};
    EXPECT_EQ(analysis_result_text(report),
              "{\n"
              "  \"band\": \"inconclusive\",\n"
              "  \"band_meaning\": \"inconclusive\",\n"
              "  \"mean_score\": null,\n"
              "  \"segments\": [\n"
              "    {\n      \"start_s\": 0.0,\n      \"score\": 0.10000000149011612\n    },\n"
              "    {\n      \"start_s\": 2.01875,\n      \"score\": null\n    },\n"
              "    {\n      \"start_s\": null,\n      \"score\": -3.5\n    }\n"
              "  ],\n"
              "  \"content_credentials\": {\n"
              "    \"state\": \"valid\",\n"
              "    \"generator\": \"Maker \\\"X\\\"\",\n"
              "    \"title\": null,\n"
              "    \"issuer\": \"Org\\n\u00E9\",\n"
              "    \"ai_generated\": true,\n"
              "    \"signer_unverified\": false\n"
              "  },\n"
              "  \"file_facts\": [\n"
              "    {\n      \"label\": \"Format\",\n      \"value\": \"WAV \u00B7 pcm\",\n      \"note\": \"\"\n    },\n"
              "    {\n      \"label\": \"Tab\\t\",\n      \"value\": \"1\",\n      \"note\": \"note\"\n    }\n"
              "  ],\n"
              "  \"duration_s\": null,\n"
              "  \"note\": \"Scores are indicators, not proof. Positive segment scores lean genuine, negative lean "
              "synthetic.\"\n"
              "}");
}

// Each band has its own meaning; empty segment and fact lists print as [], -0.0f keeps its sign as
// -0.0, and 1e21 is written in exponent form without a fractional zero.
TEST(AnalysisResultText, BandMeaningsAndEmptyLists) {
    const std::vector<std::pair<Band, std::string>> rows = {
        {Band::strong_synthetic_indicators, "strong signs of an AI generated voice"},
        {Band::weak_synthetic_indicators, "some signs of an AI generated voice"},
        {Band::inconclusive, "inconclusive"},
        {Band::consistent_with_genuine, "consistent with a genuine recording"},
    };
    for (const auto& [band, meaning] : rows) {
        Report report;
        report.voice.band = band;
        report.voice.mean_llr = -0.0f;
        report.probe.duration_s = 1e21;
        const std::string text = analysis_result_text(report);
        EXPECT_TRUE(text.starts_with("{\n  \"band\": \"" + std::string(band_name(band)) + "\",\n  \"band_meaning\": \"" +
                                     meaning + "\",\n  \"mean_score\": -0.0,\n  \"segments\": [],\n"
                                               "  \"content_credentials\": {\n    \"state\": \"none\"\n  },\n"
                                               "  \"file_facts\": [],\n  \"duration_s\": 1e21,\n"))
            << text;
    }
}

// Folders for the model folder lookup: an installed pack, a source tree with its development
// folder, and a marked tree inside it that has none.
class ModelDirLookupRules : public testing::Test {
protected:
    // An env folder, the installed pack under lad, a repo marked by CMakeLists.txt and libs with
    // spike/models, an inner marked tree without spike/models, an unmarked elsewhere tree, and
    // fake, whose CMakeLists.txt is a folder.
    void SetUp() override {
        for (const fs::path& dir : {root() / "env", installed(), repo() / "libs", repo() / "spike" / "models",
                                    repo() / "bin", inner() / "libs", inner() / "bin", root() / "elsewhere" / "bin",
                                    fake() / "CMakeLists.txt", fake() / "libs"}) {
            fs::create_directories(dir);
        }
        std::ofstream(root() / "file") << "x";
        std::ofstream(repo() / "CMakeLists.txt") << "x";
        std::ofstream(inner() / "CMakeLists.txt") << "x";
    }
    fs::path root() const { return dir_.path(); }
    fs::path installed() const { return root() / "lad" / "com.quellwise.tesmar" / "models" / "tesmar"; }
    fs::path repo() const { return root() / "repo"; }
    fs::path inner() const { return repo() / "inner"; }
    fs::path fake() const { return repo() / "fake"; }  // CMakeLists.txt there is a folder

    test_support::TempDir dir_;
};

// The variable wins when it names a folder and is returned as written, even with a trailing slash;
// otherwise the installed pack; otherwise spike/models of the nearest marked ancestor of the
// executable.
TEST_F(ModelDirLookupRules, FirstRuleThatYieldsAFolderWins) {
    const fs::path exe = repo() / "bin" / "tesmar-mcp";
    const auto lad = std::optional<fs::path>(root() / "lad");
    const auto no_lad = std::optional<fs::path>(root() / "empty-lad");
    const std::string env = (root() / "env").string();
    struct Row {
        std::optional<std::string> variable;
        std::optional<fs::path> local_app_data;
        std::optional<fs::path> executable;
        std::optional<fs::path> expected;
    };
    // A file, an empty string or a missing folder in the variable falls through; empty-lad holds
    // no pack; fake is passed over because its CMakeLists.txt is not a regular file; inner/bin
    // stops at inner, the first marked ancestor, which has no spike/models, instead of going on to
    // repo.
    const std::vector<Row> rows = {
        {env, lad, exe, root() / "env"},
        {env + "/", lad, exe, env + "/"},  // as written
        {(root() / "file").string(), lad, exe, installed()},
        {"", lad, exe, installed()},
        {(root() / "missing").string(), no_lad, exe, repo() / "spike" / "models"},
        {std::nullopt, std::nullopt, exe, repo() / "spike" / "models"},
        {std::nullopt, std::nullopt, repo() / "tesmar-mcp", repo() / "spike" / "models"},
        {std::nullopt, std::nullopt, fake() / "tesmar-mcp", repo() / "spike" / "models"},
        {std::nullopt, std::nullopt, inner() / "bin" / "tesmar-mcp", std::nullopt},
        {std::nullopt, std::nullopt, root() / "elsewhere" / "bin" / "tesmar-mcp", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(resolve_model_dir(ModelDirSearch{row.variable, row.local_app_data, row.executable}), row.expected)
            << "row " << i;
    }
}

}  // namespace
}  // namespace tesmar::mcp
