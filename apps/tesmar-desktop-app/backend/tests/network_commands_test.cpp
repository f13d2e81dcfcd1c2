// download_model, cancel_download, check_updates and open_update_url through the dispatcher, on
// the in-memory shell with a real job thread, against servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "desktop/app_state.hpp"
#include "desktop/backend.hpp"
#include "desktop/download.hpp"
#include "desktop/setup.hpp"
#include "job_fixture.hpp"
#include "manifest_server.hpp"
#include "model_host.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using desktop_test::FakeModelHost;
using desktop_test::RecordedEvent;
using Mode = FakeModelHost::Mode;
using namespace std::chrono_literals;

class NetworkCommands : public ::testing::Test {
protected:
    NetworkCommands() {
        // Managed before start_backend, so every download the commands start asks the fake host on
        // 127.0.0.1.
        app->state().manage(std::make_shared<ModelHostOverride>(ModelHostOverride{host.base_url()}));
        app->set_listener([this](const RecordedEvent& event) {
            // The slot must be free by the time the page hears the download has ended.
            if (event.name == "model:done" || event.name == "model:error") {
                // A missing AppState counts as a slot that is not free.
                const auto state = app->state().try_state<AppState>();
                slot_free_at_end.push_back(state && !state->download_cancel_flag.occupied());
            }
        });
        start_backend(app, probe.handle, test_support::model_folder(temp / "engine", "stand_in"), JobServices{});
        // Every test starts after the first "ready" status, and its own events are counted from
        // there.
        EXPECT_TRUE(app->wait_for(ready_events(1)));
    }

    // Counts the status events whose payload contains "ready". ready_events(2) therefore waits for
    // the reload that follows a finished download.
    static std::function<bool(const std::vector<RecordedEvent>&)> ready_events(std::size_t count) {
        return [count](const std::vector<RecordedEvent>& events) {
            return std::count_if(events.begin(), events.end(), [](const RecordedEvent& event) {
                       return event.name == "tesmar:status" && event.payload.find("\"ready\"") != std::string::npos;
                   }) >= static_cast<std::ptrdiff_t>(count);
        };
    }

    // "ok <value>" or "error <text>".
    std::string invoke(const std::string& name, nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
        // The promise is shared with every copy of the reply, so it outlives this call even if the
        // reply comes after the wait below has given up.
        auto answered = std::make_shared<std::promise<std::string>>();
        shell::Reply reply([answered](bool ok, std::string text) { answered->set_value((ok ? "ok " : "error ") + text); });
        EXPECT_TRUE(invoke_handler(app, shell::Invocation{name, std::move(args), reply}));
        auto answer = answered->get_future();
        // A reply that never comes becomes "no answer" after 30 s and fails the comparison instead
        // of hanging the test.
        if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
        return answer.get();
    }

    // Each event is flattened to "name payload" so whole sequences can be compared with
    // kWholePackThenLoaded.
    std::vector<std::string> events_since(std::size_t first) const {
        std::vector<std::string> out;
        const auto events = app->events();
        for (std::size_t i = first; i < events.size(); ++i) out.push_back(events[i].name + " " + events[i].payload);
        return out;
    }

    // Counts how many of the messages drained from the probe equal `name`.
    std::size_t tracked(const std::string& name) {
        const auto messages = probe.drain();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), name));
    }

    test_support::TempDir temp;
    // The pack folder lies inside the local data folder the app is created with below.
    fs::path models = temp / "local" / "com.quellwise.tesmar" / "models" / "tesmar";
    test_support::ScopedEnv engine{"TESMAR_MODEL_DIR", test_support::model_folder(temp / "engine", "stand_in").string()};
    FakeModelHost host{MODEL_PACK};
    std::shared_ptr<desktop_test::FakeApp> app =
        desktop_test::FakeApp::create({temp / "config", temp / "local" / "com.quellwise.tesmar"});
    desktop_test::TelemetryProbe probe = desktop_test::TelemetryProbe::create();
    std::vector<bool> slot_free_at_end;
};

// What the page sees once every file of the real pack is in place: the full count, then the reload.
const std::vector<std::string> kWholePackThenLoaded = {
    R"(model:progress {"received":765287840,"total":765287840})", "model:done {}",
    R"(tesmar:status {"state":"loading","message":null})", R"(tesmar:status {"state":"ready","message":null})"};

// Only NOTICE.txt is missing, and it has a 100-byte part. So exactly one request, resuming at byte
// 100, must follow. The finished file must equal the host's bytes 0 to 1436. Because each byte
// depends on its position, this proves the part and the rest were joined at the right offset.
TEST_F(NetworkCommands, TheRealPackWithOnePartFileIsCompletedAndLoaded) {
    desktop_test::install_pack_except(models, "NOTICE.txt");
    desktop_test::write_content(models / "NOTICE.txt.part", "NOTICE.txt", 100);
    const auto first = app->events().size();
    EXPECT_EQ(invoke("download_model"), "ok null");
    ASSERT_TRUE(app->wait_for(ready_events(2)));
    EXPECT_EQ(events_since(first), kWholePackThenLoaded);
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].path, "/models/tesmar/NOTICE.txt");
    EXPECT_EQ(host.requests()[0].range, "bytes=100-");
    std::ifstream notice(models / "NOTICE.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notice), {}), FakeModelHost::content("NOTICE.txt", 0, 1436));
    EXPECT_EQ(slot_free_at_end, std::vector<bool>{true});
    EXPECT_EQ(tracked("model_download"), 1u);
}

// Nothing is requested, yet the page still gets the full count, "done" and a reload.
TEST_F(NetworkCommands, ACompletePackIsNotFetchedAgainButLoadedAgain) {
    desktop_test::install_pack_except(models, "");
    const auto first = app->events().size();
    EXPECT_EQ(invoke("download_model"), "ok null");
    ASSERT_TRUE(app->wait_for(ready_events(2)));
    EXPECT_EQ(events_since(first), kWholePackThenLoaded);
    EXPECT_TRUE(host.requests().empty());
}

// The host sends 1000 bytes of the held file and then stalls. That keeps the first download
// running while a second is refused and the cancel is tried. The cancel must leave the 1000-byte
// part, and the next download must resume from byte 1000.
TEST_F(NetworkCommands, OneDownloadAtATimeAndACancelLeavesThePartForTheNext) {
    constexpr std::string_view held = "LICENSE-ffmpeg.txt";
    desktop_test::install_pack_except(models, held);
    host.set_rule(held, {Mode::Hold, 1000});
    EXPECT_EQ(invoke("download_model"), "ok null");
    EXPECT_EQ(invoke("download_model"), "error a download is already in progress");
    // The host having sent its bytes does not mean they are on disk yet, so the part's size is
    // awaited separately.
    ASSERT_TRUE(host.wait_until_held());
    const auto part = models / (std::string(held) + ".part");
    ASSERT_TRUE(desktop_test::wait_for_file_size(part, 1000));
    EXPECT_EQ(invoke("cancel_download"), "ok null");
    ASSERT_TRUE(app->wait_for_event("model:error", 1, test_support::kHangLimit));
    EXPECT_EQ(events_since(0).back(), R"(model:error {"message":"download cancelled"})");
    // Cancelling neither deletes nor shortens the part.
    EXPECT_EQ(fs::file_size(part), 1000u);

    host.set_rule(held, {Mode::HonourRange});
    EXPECT_EQ(invoke("download_model"), "ok null");
    ASSERT_TRUE(app->wait_for_event("model:done"));
    EXPECT_EQ(host.requests().back().range, "bytes=1000-");
    // The resumed file has its full size of 1000 bytes kept plus the rest fetched.
    EXPECT_EQ(fs::file_size(models / held), 7651u);
    EXPECT_EQ(slot_free_at_end, (std::vector<bool>{true, true}));
    // Two downloads ran; the one refused while the first was running is not tracked.
    EXPECT_EQ(tracked("model_download"), 2u) << "the refused call counts nothing";
    // Cancelling with no download running still answers ok.
    EXPECT_EQ(invoke("cancel_download"), "ok null") << "nothing to cancel";
}

// While another holder keeps the pack folder, download_model is refused. The refusal takes no
// download slot and sends no request. Once the hold ends at the closing brace, a download runs
// normally.
TEST_F(NetworkCommands, ADownloadIsRefusedWhileAnotherHoldsTheFolder) {
    desktop_test::install_pack_except(models, "NOTICE.txt");
    {
        // The download of another window, of this program or of another start of it.
        const auto other = hold_pack_folder(models);
        // Both the optional and the value inside it must be set for the hold to count as taken.
        ASSERT_TRUE(other && *other);
        EXPECT_EQ(invoke("download_model"), "error a download is already in progress");
        EXPECT_FALSE(app->state().try_state<AppState>()->download_cancel_flag.occupied());
        EXPECT_TRUE(host.requests().empty());
    }
    EXPECT_EQ(invoke("download_model"), "ok null");
    ASSERT_TRUE(app->wait_for_event("model:done"));
    EXPECT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(tracked("model_download"), 1u) << "the refused call counts nothing";
    // Taking the folder again succeeds after the download ends; the new hold is dropped at once.
    EXPECT_FALSE(hold_pack_folder(models) == std::nullopt) << "the folder is let go when the download ends";
}

// With no local data folder the command still answers ok. The failure arrives only as a single
// model:error event, and the download slot is free afterwards.
TEST(NetworkCommandsWithoutFolders, ADownloadWithoutALocalDataFolderEndsWithItsError) {
    const auto app = desktop_test::FakeApp::create({std::nullopt, std::nullopt});
    auto probe = desktop_test::TelemetryProbe::create();
    start_backend(app, probe.handle, "/nonexistent", JobServices{});
    const auto state = app->state().try_state<AppState>();
    auto answered = std::make_shared<std::promise<bool>>();
    ASSERT_TRUE(invoke_handler(app, {"download_model", nlohmann::ordered_json::object(),
                                     shell::Reply([answered](bool ok, std::string) { answered->set_value(ok); })}));
    // The reply is ok although the download fails: download failures reach the page through
    // events, not through the reply.
    EXPECT_TRUE(answered->get_future().get());
    ASSERT_TRUE(app->wait_for_event("model:error"));
    std::vector<std::string> download_events;
    for (const auto& event : app->events()) {
        if (event.name.starts_with("model:")) download_events.push_back(event.name + " " + event.payload);
    }
    EXPECT_EQ(download_events, std::vector<std::string>{R"(model:error {"message":"unknown path"})"});
    EXPECT_FALSE(state->download_cancel_flag.occupied());
}

// The service address comes from the environment variable. The answer gains "notes": null and the
// two flags. updateRequired is false with minSupported at 0.1.0. The request path carries the
// platform as a query.
TEST_F(NetworkCommands, CheckUpdatesAsksTheServiceOfTheEnvironment) {
    desktop_test::ManifestServer service;
    service.answer(200, R"({"latest":"0.6.1","url":"https://tesmar.quellwise.invalid/get","minSupported":"0.1.0"})");
    const test_support::ScopedEnv base("QUELLWISE_API_BASE", service.base());
    EXPECT_EQ(invoke("check_updates"), R"(ok {"latest":"0.6.1","url":"https://tesmar.quellwise.invalid/get","notes":null,"updateAvailable":true,"updateRequired":false})");
    EXPECT_EQ(service.asked(), "/api/updates/tesmar?platform=windows");
}

TEST_F(NetworkCommands, OpenUpdateUrlOpensOnlyHttpsAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://tesmar.quellwise.invalid/get", "ok null"},
        {"https://", "ok null"},
        {"http://tesmar.quellwise.invalid/get", "error refusing to open a non-https url"},
        {"HTTPS://tesmar.quellwise.invalid/get", "error refusing to open a non-https url"},
        {" https://tesmar.quellwise.invalid/get", "error refusing to open a non-https url"},
        {"https:/", "error refusing to open a non-https url"},
        {"file:///etc/passwd", "error refusing to open a non-https url"},
    };
    // A refused address emits no event, so the opened list must hold only the two accepted
    // addresses.
    for (const auto& [url, expected] : cases) EXPECT_EQ(invoke("open_update_url", {{"url", url}}), expected) << url;
    std::vector<std::string> opened;
    for (const auto& event : app->events()) {
        if (event.name == "harness:open_url") opened.push_back(event.payload);
    }
    // Each opened address is recorded as a JSON string, quotes included.
    EXPECT_EQ(opened, (std::vector<std::string>{R"("https://tesmar.quellwise.invalid/get")", R"("https://")"}));

    // The opener's own error text is passed through after "could not open the browser: ".
    app->set_opener_error("no browser");
    EXPECT_EQ(invoke("open_update_url", {{"url", "https://x.invalid"}}), "error could not open the browser: no browser");
    // A non-string url is rejected by the argument check, with the command and argument named.
    EXPECT_EQ(invoke("open_update_url", {{"url", 5}}),
              "error invalid args `url` for command `open_update_url`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace desktop
