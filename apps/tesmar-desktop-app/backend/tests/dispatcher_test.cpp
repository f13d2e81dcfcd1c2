// Every program command through invoke_handler: its happy path and its argument errors in one
// table, with the jobs it queued and the usage events it sent read back afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/app_state.hpp"
#include "desktop/backend.hpp"
#include "desktop/mcp_setup.hpp"
#include "file_snapshot.hpp"
#include "job_fixture.hpp"
#include "platform/known_folders.hpp"
#include "tesmar/report_html.hpp"
#include "tesmar/report_json.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The back end's state on the in-memory shell, with the job channel's receiving end held here.
class Dispatcher : public ::testing::Test {
protected:
    // The sending end goes into AppState, and the receiving end stays here so queued() can read
    // the jobs the handlers sent. The constructor body runs after every member initializer, so
    // telemetry_.handle is ready by then.
    Dispatcher() {
        auto [sender, receiver] = desktop::JobChannel::create();
        jobs_ = std::move(receiver);
        state_ = std::make_shared<desktop::AppState>(std::move(sender), std::make_shared<desktop::SharedEngineStatus>(),
                                                     telemetry_.handle);
        app_->state().manage(state_);
    }

    // "ok <value>", "error <text>", or "not found" when the dispatcher does not handle the name.
    std::string call(const std::string& name, const std::string& args = "{}") {
        // Stays "unanswered" if the handler never calls the reply.
        std::string answer = "unanswered";
        shell::Reply reply([&](bool ok, std::string text) { answer = (ok ? "ok " : "error ") + text; });
        // invoke_handler returns false only for a name it does not handle. An answer is then never
        // looked at.
        if (!desktop::invoke_handler(app_, shell::Invocation{name, Json::parse(args), reply})) return "not found";
        return answer;
    }

    // Drains every job already sent. The deadline is now, so the loop stops at the first result
    // that is not a job instead of waiting.
    std::vector<desktop::Job> queued() {
        std::vector<desktop::Job> jobs;
        for (;;) {
            auto next = jobs_.receive_until(std::chrono::steady_clock::now());
            if (auto* job = std::get_if<desktop::Job>(&next)) {
                jobs.push_back(std::move(*job));
            } else {
                return jobs;
            }
        }
    }

    // The first of the FakeApp's folders, where set_settings writes settings.json.
    fs::path config() const { return dir_ / "config"; }

    // Unsets TESMAR_MODEL_DIR for the test's whole life. It is declared first, so it takes effect
    // before the app and state are built and is undone last.
    test_support::ScopedEnv no_model_dir_{"TESMAR_MODEL_DIR", std::nullopt};
    test_support::TempDir dir_;
    // Its initializer uses dir_, so dir_ must be declared above it.
    std::shared_ptr<desktop_test::FakeApp> app_ = desktop_test::FakeApp::create({dir_ / "config", dir_ / "local"});
    desktop_test::TelemetryProbe telemetry_ = desktop_test::TelemetryProbe::create();
    std::shared_ptr<desktop::AppState> state_;
    desktop::JobReceiver jobs_;
};

std::string arg_error(const std::string& key, const std::string& command, const std::string& reason) {
    return "error invalid args `" + key + "` for command `" + command + "`: " + reason;
}
// For example, missing("on", "set_onboarded") gives "error invalid args `on` for command
// `set_onboarded`: command set_onboarded missing required key on".
std::string missing(const std::string& key, const std::string& command) {
    return arg_error(key, command, "command " + command + " missing required key " + key);
}

struct Row {
    std::string command;
    std::string args;
    std::string answer;
};

// Rows run in order and build on each other. Settings saved by set_settings are read back, and the
// unknown "theme" key is dropped. set_onboarded flips onboarded. Job ids 1, 2 and 3 are given out
// across analyze_file and batch_run, and each cancel hits the job before it.
TEST_F(Dispatcher, EveryCommandAnswersOrRefusesItsArguments) {
    const tesmar::Report report = desktop_test::sample_report("/in/a.wav");
    const std::string report_json = *tesmar::write_report_json(report);
    std::string null_mean = report_json;
    // 14 is the length of "\"mean_llr\":2.0". Replacing it with null makes the report fail to
    // parse as f32.
    null_mean.replace(null_mean.find("\"mean_llr\":2.0"), 14, "\"mean_llr\":null");
    const std::string out = (dir_ / "saved.html").string();
    // The real roaming folder is used because mcp_add_claude and mcp_remove_claude run against the
    // process's own places.
    const auto roaming = platform::roaming_app_data();
    ASSERT_TRUE(roaming);
    fs::create_directories(*roaming / "Claude");
    // A folder that exists, so reveal_path succeeds. The row with an embedded NUL is refused with
    // os error 22 instead.
    const std::string in_dir = dir_.path().string();

    const std::vector<Row> rows{
        {"get_status", "{}", R"(ok {"state":"loading","message":null})"},
        {"get_status", R"({"state":"x"})", R"(ok {"state":"loading","message":null})"},
        {"get_settings", "{}", R"(ok {"analytics":null,"checkUpdates":null})"},
        {"set_settings", "{}", missing("settings", "set_settings")},
        {"set_settings", R"({"settings":null})", arg_error("settings", "set_settings", "invalid type: null, expected struct AppSettings")},
        {"set_settings", R"({"settings":[false,true]})", arg_error("settings", "set_settings", "invalid type: sequence, expected struct AppSettings")},
        {"set_settings", R"({"settings":{"analytics":"yes"}})", arg_error("settings", "set_settings", R"(invalid type: string "yes", expected a boolean)")},
        {"set_settings", R"({"settings":{"checkUpdates":1}})", arg_error("settings", "set_settings", "invalid type: integer `1`, expected a boolean")},
        {"set_settings", R"({"settings":{"analytics":false,"theme":"dark"}})", "ok null"},
        {"get_settings", "{}", R"(ok {"analytics":false,"checkUpdates":null})"},
        {"settings_opened", R"({"x":1})", "ok null"},
        {"onboarded", "{}", "ok false"},
        {"set_onboarded", "{}", missing("on", "set_onboarded")},
        {"set_onboarded", R"({"on":null})", arg_error("on", "set_onboarded", "invalid type: null, expected a boolean")},
        {"set_onboarded", R"({"on":"true"})", arg_error("on", "set_onboarded", R"(invalid type: string "true", expected a boolean)")},
        {"set_onboarded", R"({"on":true})", "ok null"},
        {"onboarded", "{}", "ok true"},
        {"model_status", "{}", R"(ok {"installed":false,"total":765287840,"received":0,"devFallback":true})"},
        {"analyze_file", "{}", missing("path", "analyze_file")},
        {"analyze_file", R"({"path":5})", arg_error("path", "analyze_file", "invalid type: integer `5`, expected a string")},
        {"analyze_file", R"({"path":null})", arg_error("path", "analyze_file", "invalid type: null, expected a string")},
        {"analyze_file", R"({"path":"/in/a.wav","x":1})", "ok 1"},
        {"cancel_analysis", "{}", "ok null"},
        {"batch_run", "{}", missing("paths", "batch_run")},
        {"batch_run", R"({"outDir":"/out"})", missing("paths", "batch_run")},
        {"batch_run", R"({"paths":"/in/a.wav","outDir":"/out"})", arg_error("paths", "batch_run", R"(invalid type: string "/in/a.wav", expected a sequence)")},
        {"batch_run", R"({"paths":["/in/a.wav",7],"outDir":"/out"})", arg_error("paths", "batch_run", "invalid type: integer `7`, expected a string")},
        {"batch_run", R"({"paths":["/in/a.wav"]})", missing("outDir", "batch_run")},
        {"batch_run", R"({"paths":[],"outDir":false})", arg_error("outDir", "batch_run", "invalid type: boolean `false`, expected a string")},
        {"batch_run", R"({"paths":[],"outDir":"/out"})", "error no files given"},
        {"batch_run", R"({"paths":["/in/b.wav","/in/a.wav"],"outDir":"/out"})", "ok 2"},
        {"batch_cancel", "{}", "ok null"},
        {"export_report", R"({"out":")" + out + R"("})", missing("report", "export_report")},
        {"export_report", R"({"report":)" + null_mean + R"(,"out":")" + out + R"("})", arg_error("report", "export_report", "invalid type: null, expected f32")},
        {"export_report", R"({"report":)" + report_json + "}", missing("out", "export_report")},
        {"export_report", R"({"report":)" + report_json + R"(,"out":")" + out + R"("})", "ok null"},
        {"reveal_path", "{}", missing("path", "reveal_path")},
        {"reveal_path", R"({"path":")" + in_dir + R"(\u0000/elsewhere"})", "error Invalid argument (os error 22)"},
        {"reveal_path", R"({"path":")" + in_dir + R"("})", "ok null"},
        {"mcp_info", "{}", "ok " + desktop::mcp_info_json(desktop::ClaudePlaces::of_this_process())},
        {"mcp_add_claude", "{}", "ok null"},
        {"mcp_remove_claude", "{}", "ok null"},
        {"analyze_file", R"({"path":"/in/c.wav"})", "ok 3"},
        {"get_statuss", "{}", "not found"},
        {"Get_status", "{}", "not found"},
        {"get_status ", "{}", "not found"},
        {"get_statu", "{}", "not found"},
    };
    // Names are matched exactly: a trailing space, different case, an extra letter or a missing
    // letter all give "not found".
    for (const auto& row : rows) EXPECT_EQ(call(row.command, row.args), row.answer) << row.command << " " << row.args;

    // What the accepted calls left behind, and nothing from the refused ones.
    EXPECT_EQ(telemetry_.drain(), (std::vector<std::string>{"enabled=off", "settings_open", "batch_run=2.0", "export_report"}));
    EXPECT_EQ(desktop_test::file_bytes(config() / "settings.json"), "{\n  \"analytics\": false,\n  \"checkUpdates\": null\n}");
    EXPECT_EQ(desktop_test::file_bytes(out), tesmar::render_report_html(report, desktop::report_date()));
    // Only the successful reveal left an event, with the path as a JSON string.
    EXPECT_EQ(app_->events(), (std::vector<desktop_test::RecordedEvent>{{"harness:reveal", Json(in_dir).dump()}}));
    // The add followed by the remove leaves an empty mcpServers object.
    EXPECT_EQ(desktop_test::file_bytes(*roaming / "Claude" / "claude_desktop_config.json"), "{\n  \"mcpServers\": {}\n}");

    // The first analysis was cancelled by cancel_analysis, and the batch by batch_cancel. The last
    // analysis had no cancel after it.
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 3u);
    const auto& first = std::get<desktop::AnalyzeJob>(jobs[0]);
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.path, "/in/a.wav");
    EXPECT_TRUE(first.cancel->load());
    const auto& batch = std::get<desktop::BatchJob>(jobs[1]);
    EXPECT_EQ(batch.id, 2u);
    EXPECT_EQ(batch.paths, (std::vector<fs::path>{"/in/b.wav", "/in/a.wav"}));
    EXPECT_EQ(batch.out_dir, "/out");
    EXPECT_TRUE(batch.cancel->load());
    const auto& last = std::get<desktop::AnalyzeJob>(jobs[2]);
    EXPECT_EQ(last.id, 3u);
    EXPECT_FALSE(last.cancel->load());
}

// Only the cancel flag of the latest analysis is set; the earlier analysis and the batch keep
// running.
TEST_F(Dispatcher, CancelReachesOnlyTheLatestJobOfItsKind) {
    EXPECT_EQ(call("cancel_analysis"), "ok null");  // nothing to cancel yet
    EXPECT_EQ(call("analyze_file", R"({"path":"/a"})"), "ok 1");
    EXPECT_EQ(call("batch_run", R"({"paths":["/b"],"outDir":"/o"})"), "ok 2");
    EXPECT_EQ(call("analyze_file", R"({"path":"/c"})"), "ok 3");
    EXPECT_EQ(call("cancel_analysis"), "ok null");
    const auto jobs = queued();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_FALSE(std::get<desktop::AnalyzeJob>(jobs[0]).cancel->load());
    EXPECT_FALSE(std::get<desktop::BatchJob>(jobs[1]).cancel->load());
    EXPECT_TRUE(std::get<desktop::AnalyzeJob>(jobs[2]).cancel->load());
}

TEST_F(Dispatcher, WithTheJobThreadGoneJobsAreRefusedAndTheirIdsUsedUp) {
    // Replacing the receiver with an empty one drops the receiving end, so sending a job fails.
    jobs_ = desktop::JobReceiver();
    EXPECT_EQ(call("analyze_file", R"({"path":"/a"})"), "error worker is not running");
    EXPECT_EQ(call("batch_run", R"({"paths":["/b"],"outDir":"/o"})"), "error worker is not running");
    // Both refused jobs still consumed an id, so the next one would be 3.
    EXPECT_EQ(state_->next_job_id.load(), 3u);
    // batch_run still reports its path count when refused; analyze_file reports nothing.
    EXPECT_EQ(telemetry_.drain(), std::vector<std::string>{"batch_run=1.0"});
}

TEST_F(Dispatcher, FailuresOfHandlersAreTheirTexts) {
    // From here on the fake app's opener fails with this text, which reveal_path passes on
    // unchanged.
    app_->set_opener_error("No such file or directory (os error 2)");
    EXPECT_EQ(call("reveal_path", R"({"path":"/missing"})"), "error No such file or directory (os error 2)");
    EXPECT_EQ(call("export_report", R"({"report":)" + *tesmar::write_report_json(desktop_test::sample_report("/a")) +
                                         R"(,"out":")" + (dir_ / "no" / "r.html").string() + R"("})"),
              "error No such file or directory (os error 2)");
    const fs::path recording = dir_ / "take.wav";
    desktop_test::put_file(recording, "RIFF recording");
    EXPECT_EQ(call("export_report", R"({"report":)" + *tesmar::write_report_json(desktop_test::sample_report(recording)) +
                                         R"(,"out":")" + recording.string() + R"("})"),
              "error the report would overwrite the recording: " + recording.string());
    // The refused export left the recording's bytes as they were.
    EXPECT_EQ(desktop_test::file_bytes(recording), "RIFF recording");
    // A failed or refused export still counts.
    EXPECT_EQ(telemetry_.drain(), (std::vector<std::string>{"export_report", "export_report"}));
}

TEST_F(Dispatcher, AnExportThatCannotBeWrittenKeepsTheOldReport) {
    const fs::path out = dir_ / "report.html";
    desktop_test::put_file(out, "the previous report");
    const std::string args = R"({"report":)" + *tesmar::write_report_json(desktop_test::sample_report("/a")) +
                             R"(,"out":")" + out.string() + R"("})";
    {
        // Within this scope writes over 64 bytes fail. The report does not fit, and the old file
        // at the output path must survive.
        desktop_test::FileSizeLimit limit(64);
        EXPECT_EQ(call("export_report", args), "error File too large (os error 27)");
    }
    EXPECT_EQ(desktop_test::file_bytes(out), "the previous report");
    // An empty output path is rejected by the system with os error 2.
    EXPECT_EQ(call("export_report", R"({"report":)" + *tesmar::write_report_json(desktop_test::sample_report("/a")) +
                                         R"(,"out":""})"),
              "error No such file or directory (os error 2)");
}

TEST_F(Dispatcher, SettingsFollowTelemetryEvenWhenTheyCannotBeSaved) {
    desktop_test::put_file(dir_ / "blocker", "");
    // The configuration folder would lie under a regular file, so saving fails with os error 20.
    const auto blocked = desktop_test::FakeApp::create({dir_ / "blocker" / "config", std::nullopt});
    blocked->state().manage(state_);
    std::string answer;
    desktop::invoke_handler(blocked, shell::Invocation{"set_settings", Json::parse(R"({"settings":{"analytics":true}})"),
                                                       shell::Reply([&](bool, std::string text) { answer = text; })});
    EXPECT_EQ(answer, "Not a directory (os error 20)");
    // Telemetry is switched on even though the settings could not be saved.
    EXPECT_EQ(telemetry_.drain(), std::vector<std::string>{"enabled=on"});
}

TEST_F(Dispatcher, WithoutStateCommandsAreRefused) {
    const auto bare = desktop_test::FakeApp::create({std::nullopt, std::nullopt});
    std::string answer;
    // get_status is a known name, so invoke_handler returns true, but without managed state the
    // reply is an error naming the command.
    EXPECT_TRUE(desktop::invoke_handler(bare, shell::Invocation{"get_status", Json::object(),
                                                                shell::Reply([&](bool, std::string text) { answer = text; })}));
    EXPECT_EQ(answer, "state not managed for command `get_status`");
}

}  // namespace
