// desktop-backend-harness: the real back end on the in-memory shell, driven by JSON lines.
//   in:  {"id": n, "cmd": "name", "args": {...}}   (id and args optional)
//   out: {"id":n,"ok":true,"value":…} | {"id":n,"ok":false,"error":"…"} | {"event":"…","payload":…}
// When the input ends it waits for every answer (check_updates answers later), the jobs and
// downloads it started and the engine loads they asked for, then exits 0.
// Option: --model-base-url URL  the model host's base, to which "/<file name>" is appended.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/backend.hpp"
#include "desktop/download.hpp"
#include "desktop_test/fake_app.hpp"
#include "platform/process_setup.hpp"

namespace {

using Json = nlohmann::ordered_json;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

// Commands handed to the back end against their answers, jobs answered with an id against jobs the job thread has finished (back to "ready" after
// "working"), downloads started against downloads ended (model:done or model:error), and engine
// loads asked for (the first one and one per model:done) against loads ended (back to "ready"
// after "loading"). Answers and events may come in any order.
class JobCount {
public:
    void asked() { change([&] { ++asked_; }); }
    void answered() { change([&] { ++answered_; }); }
    void started() { change([&] { ++started_; }); }
    void download_started() { change([&] { ++downloads_started_; }); }
    void event(const std::string& name) {
        if (name == "model:done") change([&] { ++downloads_ended_, ++loads_asked_; });
        if (name == "model:error") change([&] { ++downloads_ended_; });
    }
    void status(const std::string& state) {
        if (state == "working" || state == "loading") {
            busy_with_ = state;
        } else if (state == "ready" && busy_with_ == "working") {
            busy_with_.clear();
            change([&] { ++finished_; });
        } else if (state == "ready" && busy_with_ == "loading") {
            busy_with_.clear();
            change([&] { ++loads_ended_; });
        }
    }
    void wait_until_idle() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return answered_ >= asked_ && finished_ >= started_ && downloads_ended_ >= downloads_started_ &&
                   loads_ended_ >= loads_asked_;
        });
    }

private:
    template <class Change>
    void change(Change apply) {
        {
            std::lock_guard lock(mutex_);
            apply();
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    int answered_ = 0;
    int started_ = 0;
    int finished_ = 0;
    int downloads_started_ = 0;
    int downloads_ended_ = 0;
    int loads_asked_ = 1;  // the job thread's first load
    int loads_ended_ = 0;
    std::string busy_with_;  // statuses come from the job thread alone
};

// The model host chosen on the command line, if any; false for an unknown argument.
bool read_options(int argc, char** argv, shell::App& app) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option != "--model-base-url" || i + 1 == argc) return false;
        app.state().manage(std::make_shared<desktop::ModelHostOverride>(desktop::ModelHostOverride{argv[++i]}));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    Output output;
    JobCount jobs;
    auto app = desktop_test::FakeApp::create(desktop_test::Folders::of_environment());
    if (!read_options(argc, argv, *app)) {
        std::fputs("usage: desktop-backend-harness [--model-base-url URL] < commands.jsonl\n", stderr);
        return 2;
    }
    app->set_listener([&](const desktop_test::RecordedEvent& event) {
        output.line("{\"event\":" + json_text(event.name) + ",\"payload\":" + event.payload + "}");
        if (event.name == "tesmar:status") jobs.status(Json::parse(event.payload)["state"].get<std::string>());
        jobs.event(event.name);
    });
    desktop::setup_hook(app);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const Json request = Json::parse(line, nullptr, false);
        const Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
        const auto answer_error = [&](const std::string& text) {
            output.line("{\"id\":" + json_text(id) + ",\"ok\":false,\"error\":" + json_text(text) + "}");
        };
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer_error("a request is one JSON object with a string \"cmd\"");
            continue;
        }
        const std::string name = request["cmd"].get<std::string>();
        Json args = request.contains("args") ? request["args"] : Json::object();
        const bool starts_job = name == "analyze_file" || name == "batch_run";
        const bool starts_download = name == "download_model";
        shell::Reply reply([&output, &jobs, id, starts_job, starts_download](bool ok, std::string text) {
            if (ok) {
                if (starts_job) jobs.started();
                if (starts_download) jobs.download_started();
                output.line("{\"id\":" + json_text(id) + ",\"ok\":true,\"value\":" + text + "}");
            } else {
                output.line("{\"id\":" + json_text(id) + ",\"ok\":false,\"error\":" + json_text(text) + "}");
            }
            jobs.answered();
        });
        if (desktop::invoke_handler(app, shell::Invocation{name, std::move(args), reply})) {
            jobs.asked();
        } else {
            answer_error("Command " + name + " not found");
        }
    }

    jobs.wait_until_idle();
    std::fflush(stdout);
    // The job thread and the telemetry worker are never joined; no static destructor may run
    // under them.
    ::_exit(0);
}
