// desktop-backend-harness: the real back end on the in-memory shell, driven by JSON lines.
//   in:  {"id": n, "cmd": "name", "args": {...}}   (id and args optional)
//   out: {"id":n,"ok":true,"value":…} | {"id":n,"ok":false,"error":"…"} | {"event":"…","payload":…}
// When the input ends it waits for the jobs it started (and a running download), then exits 0.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/app_state.hpp"
#include "desktop/backend.hpp"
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

// Jobs answered with an id against jobs the job thread has finished (back to "ready" after
// "working"); the answer and the job's events may come in either order.
class JobCount {
public:
    void started() { change(1, 0); }
    void status(const std::string& state) {
        if (state == "working") {
            working_ = true;
        } else if (state == "ready" && working_) {
            working_ = false;
            change(0, 1);
        }
    }
    template <class Predicate>
    void wait_until_idle(Predicate download_running) {
        std::unique_lock lock(mutex_);
        while (finished_ < started_ || download_running()) changed_.wait_for(lock, std::chrono::milliseconds(50));
    }

private:
    void change(int start, int finish) {
        {
            std::lock_guard lock(mutex_);
            started_ += start;
            finished_ += finish;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int finished_ = 0;
    bool working_ = false;  // statuses come from the job thread alone
};

}  // namespace

int main() {
    platform::prepare_process();
    Output output;
    JobCount jobs;
    auto app = desktop_test::FakeApp::create(desktop_test::Folders::of_environment());
    app->set_listener([&](const desktop_test::RecordedEvent& event) {
        output.line("{\"event\":" + json_text(event.name) + ",\"payload\":" + event.payload + "}");
        if (event.name == "tesmar:status") jobs.status(Json::parse(event.payload)["state"].get<std::string>());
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
        shell::Reply reply([&output, &jobs, id, starts_job](bool ok, std::string text) {
            if (ok) {
                if (starts_job) jobs.started();
                output.line("{\"id\":" + json_text(id) + ",\"ok\":true,\"value\":" + text + "}");
            } else {
                output.line("{\"id\":" + json_text(id) + ",\"ok\":false,\"error\":" + json_text(text) + "}");
            }
        });
        if (!desktop::invoke_handler(app, shell::Invocation{name, std::move(args), reply})) {
            answer_error("Command " + name + " not found");
        }
    }

    const auto state = app->state().try_state<desktop::AppState>();
    jobs.wait_until_idle([&] { return state && state->download_cancel_flag.occupied(); });
    std::fflush(stdout);
    // The job thread and the telemetry worker are never joined; no static destructor may run
    // under them.
    ::_exit(0);
}
