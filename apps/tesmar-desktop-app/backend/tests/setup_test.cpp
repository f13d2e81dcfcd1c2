// The engine load with the real library, and the set-up steps after telemetry has started.
#include <gtest/gtest.h>

#include <future>

#include "desktop/app_state.hpp"
#include "desktop/backend.hpp"
#include "desktop/setup.hpp"
#include "file_snapshot.hpp"
#include "job_fixture.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using desktop_test::FakeApp;
using desktop_test::RecordedEvent;
using Json = nlohmann::ordered_json;

// Each load emits LOADING and then one of the two "ready" events, and the shared status ends as
// the last one.
const RecordedEvent LOADING{"tesmar:status", R"({"state":"loading","message":null})"};
const RecordedEvent READY{"tesmar:status", R"({"state":"ready","message":null})"};
const RecordedEvent READY_NO_ENGINE{"tesmar:status", R"({"state":"ready","message":"Analysis engine not installed yet"})"};

struct LoadCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // fills the model folder
    bool engine;
    std::optional<std::string> trust_list;
};

// The tools variable is unset for every case. A trust list beside the model is kept as text only
// when it is valid UTF-8; otherwise the engine still loads, with no trust list. A folder with
// random bytes or with no model loads no engine but still ends "ready", with the not-installed
// message.
TEST(EngineLoad, StatusEventsFrameEveryLoad) {
    test_support::ScopedEnv no_tools_dir("TESMAR_FFMPEG_DIR", std::nullopt);
    const auto stand_in = [](const fs::path& dir) { test_support::model_folder(dir, "stand_in"); };
    const std::vector<LoadCase> cases{
        {"a model without a trust list", stand_in, true, std::nullopt},
        {"a model with a trust list",
         [&](const fs::path& dir) {
             stand_in(dir);
             desktop_test::put_file(dir / "C2PA-TRUST-LIST.pem", "-----BEGIN CERTIFICATE-----\n");
         },
         true, "-----BEGIN CERTIFICATE-----\n"},
        {"a trust list that is not UTF-8",
         [&](const fs::path& dir) {
             stand_in(dir);
             desktop_test::put_file(dir / "C2PA-TRUST-LIST.pem", "\xff\xfe");
         },
         true, std::nullopt},
        {"random bytes for a model", [](const fs::path& dir) { test_support::model_folder(dir, "not_a_model"); }, false,
         std::nullopt},
        {"no model", [](const fs::path&) {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        c.make(dir.path());
        // A fresh app per case, so events() holds only this load's events.
        const auto app = FakeApp::create({std::nullopt, std::nullopt});
        desktop::SharedEngineStatus status;
        // open_library_engine opens the model with the real library, not a test engine.
        auto engine = desktop::load_engine(*app, status, dir.path(), desktop::open_library_engine);
        EXPECT_EQ(engine.has_value(), c.engine);
        if (engine) {
            EXPECT_EQ(engine->trust_pem, c.trust_list);
        }
        EXPECT_EQ(app->events(), (std::vector<RecordedEvent>{LOADING, c.engine ? READY : READY_NO_ENGINE}));
        EXPECT_EQ(status.get(), (c.engine ? desktop::EngineStatus{"ready", std::nullopt}
                                          : desktop::EngineStatus{"ready", "Analysis engine not installed yet"}));
    }
}

TEST(EngineLoad, WithoutTheToolsTheModelIsNotOpened) {
    test_support::ScopedEnv no_tools_dir("TESMAR_FFMPEG_DIR", std::nullopt);
    test_support::ScopedEnv no_path("PATH", "/nonexistent");
    test_support::TempDir dir;
    test_support::model_folder(dir.path(), "stand_in");
    const auto app = FakeApp::create({std::nullopt, std::nullopt});
    desktop::SharedEngineStatus status;
    EXPECT_FALSE(desktop::load_engine(*app, status, dir.path(), desktop::open_library_engine));
    EXPECT_EQ(app->events(), (std::vector<RecordedEvent>{LOADING, READY_NO_ENGINE}));
}

// The engine load is replaced by one that blocks until `release`, so get_status can be asked while
// loading is still under way. By then app_open is already recorded. The model folder given to
// start_backend makes the replacement return no engine.
TEST(Setup, RecordsAppOpenFirstAndAnswersLoadingUntilTheEngineIsThere) {
    test_support::TempDir dir;
    const auto app = FakeApp::create({dir / "config", dir / "local"});
    auto probe = desktop_test::TelemetryProbe::create();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    desktop::JobServices services;
    // A shared_future, because a copy of it must live in the copyable function object.
    services.load_engine = [released](const fs::path& model_dir) -> std::optional<tesmar::Engine> {
        released.wait();
        return model_dir == "/models/missing" ? std::nullopt : desktop_test::open_test_engine();
    };
    desktop::start_backend(app, probe.handle, "/models/missing", services);

    std::string answer;
    // The answer is read right after invoke_handler returns, so this relies on get_status replying
    // within the call.
    const auto status = [&] {
        desktop::invoke_handler(app, shell::Invocation{"get_status", Json::object(),
                                                       shell::Reply([&](bool, std::string text) { answer = text; })});
        return answer;
    };
    EXPECT_EQ(status(), R"({"state":"loading","message":null})");
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"app_open"});
    release.set_value();
    // The second status event is the "ready" that follows the release.
    ASSERT_TRUE(app->wait_for_event("tesmar:status", 2));
    EXPECT_EQ(app->events(), (std::vector<RecordedEvent>{LOADING, READY_NO_ENGINE}));
    EXPECT_EQ(status(), R"({"state":"ready","message":"Analysis engine not installed yet"})");
    // The job thread runs what the commands send.
    std::string id;
    desktop::invoke_handler(app, shell::Invocation{"analyze_file", Json{{"path", "/in/a.wav"}},
                                                   shell::Reply([&](bool, std::string text) { id = text; })});
    // The first job gets id "1", and it still produces a report even though no engine was loaded.
    EXPECT_EQ(id, "1");
    ASSERT_TRUE(app->wait_for_event("tesmar:report"));
}

TEST(Setup, ShutdownWithoutStateDoesNothing) {
    // A window closed before the set-up hook ran: nothing to flush, and nothing is made up for it.
    const auto app = FakeApp::create({std::nullopt, std::nullopt});
    // With no AppState managed, shutdown neither creates one nor emits any event.
    desktop::shutdown_telemetry(app);
    EXPECT_FALSE(app->state().try_state<desktop::AppState>());
    EXPECT_TRUE(app->events().empty());
}

TEST(Setup, ShutdownAsksTelemetryToFlush) {
    const auto app = FakeApp::create({std::nullopt, std::nullopt});
    auto probe = desktop_test::TelemetryProbe::create();
    auto [sender, receiver] = desktop::JobChannel::create();
    // AppState is managed by hand, with a job channel sender and the probe's handle, so
    // shutdown_telemetry finds it without start_backend.
    app->state().manage(std::make_shared<desktop::AppState>(std::move(sender), std::make_shared<desktop::SharedEngineStatus>(),
                                                            probe.handle));
    desktop::shutdown_telemetry(app);
    // The only message telemetry receives is the shutdown request.
    EXPECT_EQ(probe.drain(), std::vector<std::string>{"shutdown"});
}

}  // namespace
