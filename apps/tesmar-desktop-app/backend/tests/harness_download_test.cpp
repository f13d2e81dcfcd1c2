// desktop-backend-harness with its model host pointed at a server on 127.0.0.1: a download cut in
// the middle is resumed by the next run, which ends with model:done and the engine's reload; what
// a lying host sends (a misplaced range, a body past its end, the rest of a file as the whole)
// never gets into place, and the next honest run completes the pack; two programs never download
// into one folder at once.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "desktop/models.hpp"
#include "harness_process.hpp"
#include "model_host.hpp"
#include "platform/process.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using desktop_test::FakeModelHost;

constexpr std::string_view MISSING = "C2PA-TRUST-LIST.pem";  // 35869 bytes

// One harness run fed `input`; its output lines as JSON.
std::vector<Json> run_harness(const fs::path& folder, const std::string& base_url, const std::string& input) {
    const fs::path input_file = folder / "input.jsonl";
    std::ofstream(input_file) << input;
    auto run = platform::run_and_capture(
        "/bin/sh", {"-c", "exec \"$0\" --model-base-url \"$1\" < \"$2\"", HARNESS, base_url, input_file.string()});
    if (!run) throw std::runtime_error(run.error().joined());
    EXPECT_TRUE(run->status.success()) << run->status.text() << "\n" << run->stderr_bytes;
    std::vector<Json> lines;
    std::istringstream output(run->stdout_bytes);
    for (std::string line; std::getline(output, line);) lines.push_back(Json::parse(line));
    return lines;
}

// The download's events and the engine status events after them, as "name payload". Progress
// events come only before the end, and the last one reports the whole pack.
std::vector<std::string> download_events(const std::vector<Json>& lines) {
    std::vector<std::string> events;
    std::string last_progress;
    for (const auto& line : lines) {
        if (!line.contains("event")) continue;
        const auto name = line["event"].get<std::string>();
        const auto text = name + " " + line["payload"].dump();
        if (name == "model:progress") {
            EXPECT_TRUE(events.empty()) << "progress after the end";
            last_progress = text;
        } else if (name.starts_with("model:")) {
            if (!last_progress.empty()) events.push_back(last_progress);
            events.push_back(text);
        } else if (name == "tesmar:status" && !events.empty()) {
            events.push_back(text);
        }
    }
    return events;
}

TEST(HarnessDownload, ACutDownloadIsResumedByTheNextRun) {
    test_support::TempDir temp;
    const test_support::ScopedEnv engine("TESMAR_MODEL_DIR", test_support::model_folder(temp / "engine", "stand_in").string());
    const fs::path models = fs::path(std::getenv("LOCALAPPDATA")) / "com.quellwise.tesmar" / "models" / "tesmar";
    desktop_test::install_pack_except(models, MISSING);
    FakeModelHost host(desktop::MODEL_PACK);
    host.set_rule(MISSING, {FakeModelHost::Mode::CutAfter, 20000});

    const auto first = run_harness(temp.path(), host.base_url(), "{\"id\":1,\"cmd\":\"download_model\"}\n");
    const auto answer = std::find(first.begin(), first.end(), Json::parse(R"({"id":1,"ok":true,"value":null})"));
    const auto error_event = std::find_if(first.begin(), first.end(), [](const Json& line) {
        return line.contains("event") && line["event"] == "model:error";
    });
    EXPECT_LT(answer, error_event) << "the answer comes before any event of the download";
    const auto failed = download_events(first);
    const auto ended = std::find_if(failed.begin(), failed.end(), [](const std::string& event) {
        return event.starts_with("model:") && !event.starts_with("model:progress");
    });
    ASSERT_NE(ended, failed.end());
    EXPECT_TRUE(ended->starts_with("model:error {\"message\":\"C2PA-TRUST-LIST.pem interrupted: ")) << *ended;
    EXPECT_EQ(fs::file_size(models / "C2PA-TRUST-LIST.pem.part"), 20000u);

    host.set_rule(MISSING, {FakeModelHost::Mode::HonourRange});
    const auto second = run_harness(temp.path(), host.base_url(), "{\"cmd\":\"download_model\"}\n");
    auto events = download_events(second);
    // The first load may still be ending when the download does; the reload follows model:done.
    const std::string ready = R"(tesmar:status {"state":"ready","message":null})";
    if (events.size() == 5 && events[2] == ready) events.erase(events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{R"(model:progress {"received":765287840,"total":765287840})",
                                                "model:done {}", R"(tesmar:status {"state":"loading","message":null})",
                                                ready}));
    ASSERT_EQ(host.requests().size(), 2u);
    EXPECT_EQ(host.requests()[1].range, "bytes=20000-");
    std::ifstream done(models / MISSING, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(done), {}), FakeModelHost::content(MISSING, 0, 35869));
    EXPECT_FALSE(fs::exists(models / "C2PA-TRUST-LIST.pem.part"));
}

TEST(HarnessDownload, ALyingHostNeverGetsItsBytesIntoPlace) {
    test_support::TempDir temp;
    const test_support::ScopedEnv engine("TESMAR_MODEL_DIR", test_support::model_folder(temp / "engine", "stand_in").string());
    const fs::path models = fs::path(std::getenv("LOCALAPPDATA")) / "com.quellwise.tesmar" / "models" / "tesmar";
    struct Case {
        desktop::ModelPackFile file;
        std::uint64_t part_before;
        FakeModelHost::Rule rule;
        std::string error_start;
    };
    const desktop::ModelPackFile trust_list{MISSING, 35869};
    const std::vector<Case> cases{
        {trust_list, 0, {FakeModelHost::Mode::Endless}, "C2PA-TRUST-LIST.pem: got "},
        {trust_list, 20000, {FakeModelHost::Mode::WrongOffset, 0},
         "downloading C2PA-TRUST-LIST.pem: the host sent the range \"bytes 0-15868/35869\""},
        // The model itself, continued from its first MiB by an answer that names 100 bytes and
        // then runs on with others to the model's end.
        {{"voice_analysis.onnx", 639607743}, 1048576, {FakeModelHost::Mode::RunsPastRange, 100},
         "downloading voice_analysis.onnx: the host sent more than the range \"bytes 1048576-1048675/639607743\"; "
         "the file starts over on retry"},
        // The rest of a file as a whole answer, as a cache that replays a partial answer sends it.
        {trust_list, 20000, {FakeModelHost::Mode::RestAsWhole, 0, FakeModelHost::Framing::Close},
         "C2PA-TRUST-LIST.pem: got 15869 bytes, expected 35869 \u2014 the file starts over on retry"},
        {{"voice_analysis.onnx", 639607743}, 1048576, {FakeModelHost::Mode::RestAsWhole},
         "downloading voice_analysis.onnx: the host declared 638559167 bytes for the whole file of 639607743 \u2014 "
         "the file starts over on retry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_start);
        const std::string name(c.file.name);
        const fs::path part = models / (name + ".part");
        fs::remove_all(models);
        desktop_test::install_pack_except(models, name);
        if (c.part_before > 0) desktop_test::write_content(part, name, c.part_before);
        FakeModelHost host(desktop::MODEL_PACK);
        host.set_rule(name, c.rule);

        const auto lied = run_harness(temp.path(), host.base_url(), "{\"cmd\":\"download_model\"}\n");
        std::optional<std::string> error;
        for (const auto& line : lied) {
            EXPECT_NE(line.value("event", ""), "model:done");
            if (line.value("event", "") == "model:error") error = line["payload"]["message"].get<std::string>();
            if (line.value("event", "") == "model:progress") {
                EXPECT_LE(line["payload"]["received"].get<std::uint64_t>(), desktop::MODEL_PACK_TOTAL_BYTES);
            }
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with(c.error_start)) << *error;
        EXPECT_FALSE(fs::exists(models / name));
        EXPECT_LE(fs::exists(part) ? fs::file_size(part) : 0, c.file.size);

        host.set_rule(name, {FakeModelHost::Mode::HonourRange});
        const auto honest = download_events(run_harness(temp.path(), host.base_url(), "{\"cmd\":\"download_model\"}\n"));
        EXPECT_NE(std::find(honest.begin(), honest.end(), "model:done {}"), honest.end());
        EXPECT_EQ(host.requests().back().range, "") << "the next run starts the file clean";
        EXPECT_TRUE(desktop_test::holds_content(models / name, name, c.file.size));
        EXPECT_FALSE(fs::exists(part));
    }
}

// Two starts of the program that could not tell of each other (no session bus, no instance lock):
// while the first downloads, the second's download is refused as the first's own second one would
// be, and once the first has ended the second completes the pack from where the first left it.
TEST(HarnessDownload, TwoProgramsNeverDownloadIntoOneFolderAtOnce) {
    test_support::TempDir temp;
    const test_support::ScopedEnv engine("TESMAR_MODEL_DIR", test_support::model_folder(temp / "engine", "stand_in").string());
    const fs::path models = fs::path(std::getenv("LOCALAPPDATA")) / "com.quellwise.tesmar" / "models" / "tesmar";
    fs::remove_all(models);
    desktop_test::install_pack_except(models, MISSING);
    FakeModelHost host(desktop::MODEL_PACK);
    host.set_rule(MISSING, {FakeModelHost::Mode::Hold, 20000});
    const auto answer_to = [](int id) { return [id](const Json& line) { return line.value("id", 0) == id; }; };
    const auto event = [](std::string_view name) { return [name](const Json& line) { return line.value("event", "") == name; }; };

    desktop_test::Harness first({"--model-base-url", host.base_url()});
    first.send(R"({"id":1,"cmd":"download_model"})");
    EXPECT_EQ(first.read_until(answer_to(1)).back().dump(), R"({"id":1,"ok":true,"value":null})");
    ASSERT_TRUE(host.wait_until_held());

    desktop_test::Harness second({"--model-base-url", host.base_url()});
    second.send(R"({"id":1,"cmd":"download_model"})");
    EXPECT_EQ(second.read_until(answer_to(1)).back().dump(),
              R"({"id":1,"ok":false,"error":"a download is already in progress"})");
    EXPECT_EQ(host.requests().size(), 1u);

    // The first's answer breaks off; its part file stays, and its folder is let go.
    host.set_rule(MISSING, {FakeModelHost::Mode::HonourRange});
    host.release();
    const auto ended = first.read_until(event("model:error")).back();
    EXPECT_TRUE(ended["payload"]["message"].get<std::string>().starts_with("C2PA-TRUST-LIST.pem interrupted: ")) << ended;

    second.send(R"({"id":2,"cmd":"download_model"})");
    EXPECT_EQ(second.read_until(answer_to(2)).back().dump(), R"({"id":2,"ok":true,"value":null})");
    second.read_until(event("model:done"));
    EXPECT_EQ(host.requests().back().range, "bytes=20000-");
    EXPECT_TRUE(desktop_test::holds_content(models / MISSING, MISSING, 35869));
    EXPECT_FALSE(fs::exists(models / "C2PA-TRUST-LIST.pem.part"));
    std::vector<Json> rest;
    EXPECT_EQ(first.finish(rest), 0);
    EXPECT_EQ(second.finish(rest), 0);
}

}  // namespace
