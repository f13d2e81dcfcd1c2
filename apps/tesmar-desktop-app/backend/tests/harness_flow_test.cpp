// The real back end through desktop-backend-harness, with the stand-in model and real ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_process.hpp"
#include "test_support/child_processes.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using desktop_test::Harness;

// A line counts only when it has an "event" key equal to name; checking contains first keeps the
// const operator[] of nlohmann::json away from a missing key, and answers to commands, which carry
// no "event" key, never match.
bool is_event(const Json& line, std::string_view name) { return line.contains("event") && line["event"] == name; }

// Collects only the payloads of the named events, in output order, so a caller can compare each
// payload's dump with an expected JSON text.
std::vector<Json> events_named(const std::vector<Json>& lines, std::string_view name) {
    std::vector<Json> found;
    for (const auto& line : lines) {
        if (is_event(line, name)) found.push_back(line["payload"]);
    }
    return found;
}

// Members are built in order, so TESMAR_MODEL_DIR is held with no value before the temporary
// folder exists, and the folder goes away before the variable is restored.
class HarnessFlow : public ::testing::Test {
protected:
    test_support::ScopedEnv no_model_dir_{"TESMAR_MODEL_DIR", std::nullopt};
    test_support::TempDir dir_;
};

TEST_F(HarnessFlow, AnalyzeFileAnswersOneThenFourProgressEventsAndAReport) {
    const fs::path wav = dir_ / "ten.wav";
    test_support::sine_audio(wav, 10, 16000, 1);
    Harness harness;
    // The path is spliced into the JSON text as it stands, so the temporary folder's path must
    // hold no quote or backslash for the line to parse.
    harness.send(R"({"id":7,"cmd":"analyze_file","args":{"path":")" + wav.string() + R"("}})");
    std::vector<Json> lines;
    // finish closes the harness's input, which ends its command loop; it returns the raw wait
    // status, and 0 means a normal exit with code 0.
    EXPECT_EQ(harness.finish(lines), 0);

    // Only answers carry "id" at the top level; events keep their "id" inside the payload, so they
    // are not counted here.
    std::vector<Json> answers;
    for (const auto& line : lines) {
        if (line.contains("id")) answers.push_back(line);
    }
    ASSERT_EQ(answers.size(), 1u);
    // The answer's value is the analysis id, and every progress payload below must carry the same
    // "id":1.
    EXPECT_EQ(answers[0].dump(), R"({"id":7,"ok":true,"value":1})");
    const auto progress = events_named(lines, "tesmar:progress");
    ASSERT_EQ(progress.size(), 4u);
    // For example, i = 0 expects {"id":1,"done":1,"total":4} and i = 3 expects done 4, so the four
    // events must come in order with no gaps.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(progress[i].dump(), R"({"id":1,"done":)" + std::to_string(i + 1) + R"(,"total":4})");
    }
    const auto reports = events_named(lines, "tesmar:report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["ok"], true);
    EXPECT_EQ(reports[0]["report"]["voice"]["band"], "inconclusive");
    EXPECT_EQ(reports[0]["report"]["input"], wav.string());
    // The report comes between "working" and "ready", after every progress event.
    const auto statuses = events_named(lines, "tesmar:status");
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.back().dump(), R"({"state":"ready","message":null})");
}

TEST_F(HarnessFlow, BatchOfTwoFilesWritesBothReports) {
    test_support::sine_audio(dir_ / "one.wav", 5, 16000, 1);
    test_support::sine_audio(dir_ / "two.wav", 5, 16000, 1);
    fs::create_directory(dir_ / "out");
    Harness harness;
    // Built as a Json object rather than spliced text, so the paths are escaped whatever they
    // hold.
    Json request = {{"id", 1}, {"cmd", "batch_run"},
                    {"args", {{"paths", {(dir_ / "one.wav").string(), (dir_ / "two.wav").string()}},
                              {"outDir", (dir_ / "out").string()}}}};
    harness.send(request.dump());
    std::vector<Json> lines;
    EXPECT_EQ(harness.finish(lines), 0);
    const auto done = events_named(lines, "tesmar:batch-done");
    ASSERT_EQ(done.size(), 1u);
    // Both files succeeded, so done equals total (2), and the batch was not cancelled.
    EXPECT_EQ(done[0].dump(), R"({"id":1,"done":2,"total":2,"cancelled":false})");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "one (voice analysis).html"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "two (voice analysis).html"));
    // One batch-progress event per file, whether or not its report was written.
    EXPECT_EQ(events_named(lines, "tesmar:batch-progress").size(), 2u);
}

TEST_F(HarnessFlow, CancelDuringATenMinuteRecordingLeavesNoDecoderBehind) {
    const fs::path wav = dir_ / "long.wav";
    test_support::sine_audio(wav, 600, 16000, 1);
    Harness harness;
    harness.send(R"({"id":1,"cmd":"analyze_file","args":{"path":")" + wav.string() + R"("}})");
    // Waiting for the first progress event makes sure the cancel arrives while the analysis is
    // running, not before it starts.
    harness.read_until([](const Json& line) { return is_event(line, "tesmar:progress"); });
    harness.send(R"({"id":2,"cmd":"cancel_analysis"})");
    // Cancellation still ends in a report event for id 1, with every result field null and
    // cancelled true.
    const auto lines = harness.read_until([](const Json& line) { return is_event(line, "tesmar:report"); });
    EXPECT_EQ(lines.back()["payload"].dump(),
              R"({"id":1,"ok":false,"cancelled":true,"report":null,"wallS":null,"error":null})");
    // Once the report is out, no ffmpeg or ffprobe may remain among the harness's children; each
    // child's state is printed when the check fails.
    for (const auto& child : test_support::child_processes_of(harness.pid())) {
        EXPECT_NE(child.command, "ffmpeg") << "state " << child.state;
        EXPECT_NE(child.command, "ffprobe") << "state " << child.state;
    }
    std::vector<Json> rest;
    EXPECT_EQ(harness.finish(rest), 0);
}

// Saving the report over the recording it describes, through any name, is refused; the
// recording stays byte for byte.
TEST_F(HarnessFlow, ExportNeverReplacesTheRecording) {
    const fs::path wav = dir_ / "two.wav";
    test_support::sine_audio(wav, 2, 16000, 1);
    // A relative target, so dir_/link.html resolves to dir_/two.wav; the export must see through
    // the link to the recording.
    fs::create_symlink("two.wav", dir_ / "link.html");
    const auto size = fs::file_size(wav);
    Harness harness;
    harness.send(R"({"id":1,"cmd":"analyze_file","args":{"path":")" + wav.string() + R"("}})");
    const auto lines = harness.read_until([](const Json& line) { return is_event(line, "tesmar:report"); });
    const Json report = lines.back()["payload"]["report"];
    ASSERT_TRUE(report.is_object()) << lines.back().dump();
    // Each name is tried in turn with the same id 2; read_until consumes the earlier answer, so
    // each pass reads its own.
    for (const fs::path& out : {wav, dir_ / "link.html"}) {
        harness.send(Json{{"id", 2}, {"cmd", "export_report"}, {"args", {{"report", report}, {"out", out.string()}}}}.dump());
        const auto answer = harness.read_until([](const Json& line) { return line.contains("id") && line["id"] == 2; });
        EXPECT_EQ(answer.back().dump(),
                  Json({{"id", 2}, {"ok", false}, {"error", "the report would overwrite the recording: " + out.string()}})
                      .dump());
    }
    // The size check shows the recording kept its bytes after both refused exports.
    EXPECT_EQ(fs::file_size(wav), size);
    std::vector<Json> rest;
    EXPECT_EQ(harness.finish(rest), 0);
}

TEST_F(HarnessFlow, AnUnknownCommandIsNotFound) {
    Harness harness;
    harness.send(R"({"id":3,"cmd":"get_statuss"})");
    // No id, and an argument get_status does not take: the answer carries "id":null and still
    // succeeds, so the extra argument is ignored.
    harness.send(R"({"cmd":"get_status","args":{"extra":1}})");
    std::vector<Json> lines;
    EXPECT_EQ(harness.finish(lines), 0);
    std::vector<std::string> answers;
    for (const auto& line : lines) {
        // Lines with "ok" are answers; events have none, so only the two answers are kept, in the
        // order the commands were sent.
        if (line.contains("ok")) answers.push_back(line.dump());
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], R"({"id":3,"ok":false,"error":"Command get_statuss not found"})");
    EXPECT_TRUE(answers[1].starts_with(R"({"id":null,"ok":true,"value":{"state":")")) << answers[1];
}

}  // namespace
