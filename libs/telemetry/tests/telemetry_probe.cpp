// Starts telemetry as the desktop program's set-up hook does (start_telemetry, then "app_open"),
// records events, optionally fails in one of several ways, and ends as the desktop program does
// (send_shutdown, then _exit).
//
//   telemetry_probe --data-dir DIR [--analytics on|off] [--events N] [--switch on|off]
//                   [--print-enabled] [--crash MODE] [--message TEXT] [--linger MS]
//
// --linger keeps the program running that long before it ends, as a user's session would.
//
// MODE: throw (std::runtime_error with TEXT on the main thread), throw-int, named-thread,
// unnamed-thread, two-threads (both throw at once), segv (a real fault), stack-overflow (on a named
// thread), abort.

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process_setup.hpp"
#include "telemetry/opt_out.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/thread_name.hpp"

namespace {

struct Options {
    std::string data_dir;
    std::optional<bool> analytics;
    int events = 0;
    std::optional<bool> switch_to;
    bool print_enabled = false;
    std::string crash;
    std::string message = "probe failure";
    int linger_ms = 0;
};

[[noreturn]] void usage(std::string_view problem) {
    std::fprintf(stderr, "telemetry_probe: %.*s\n", static_cast<int>(problem.size()), problem.data());
    std::_Exit(2);
}

std::optional<bool> on_off(std::string_view text) {
    if (text == "on") return true;
    if (text == "off") return false;
    usage("expected on or off");
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--print-enabled") {
            options.print_enabled = true;
            continue;
        }
        if (i + 1 >= argc) usage("missing value");
        const std::string value = argv[++i];
        if (flag == "--data-dir") options.data_dir = value;
        else if (flag == "--analytics") options.analytics = on_off(value);
        else if (flag == "--events") options.events = std::stoi(value);
        else if (flag == "--switch") options.switch_to = on_off(value);
        else if (flag == "--crash") options.crash = value;
        else if (flag == "--message") options.message = value;
        else if (flag == "--linger") options.linger_ms = std::stoi(value);
        else usage("unknown flag");
    }
    if (options.data_dir.empty()) usage("--data-dir is required");
    return options;
}

void throw_on_thread(bool named, const std::string& message) {
    std::thread([=] {
        if (named) telemetry::set_thread_name("analysis-jobs-worker");
        throw std::runtime_error(message);
    }).join();
}

void throw_on_two_threads(const std::string& message) {
    std::barrier together(2);
    auto body = [&](const char* name) {
        telemetry::set_thread_name(name);
        together.arrive_and_wait();
        throw std::runtime_error(message);
    };
    std::thread first(body, "first"), second(body, "second");
    first.join();
    second.join();
}

void fault() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* memory = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(memory) = 1;
}

volatile int g_depth_limit = std::numeric_limits<int>::max();

// Recurses until the stack is gone; the buffer keeps each frame large and the call a real call.
int overflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == g_depth_limit) return frame[0];
    return overflow(depth + 1) + frame[0];
}

void overflow_on_named_thread() {
    std::thread([] {
        telemetry::set_thread_name("deep");
        overflow(0);
    }).join();
}

void crash(const Options& options) {
    // A test's crash must not leave a core dump behind.
    ::prctl(PR_SET_DUMPABLE, 0);
    const auto& mode = options.crash;
    if (mode == "throw") throw std::runtime_error(options.message);
    if (mode == "throw-int") throw 42;
    if (mode == "named-thread") throw_on_thread(true, options.message);
    if (mode == "unnamed-thread") throw_on_thread(false, options.message);
    if (mode == "two-threads") throw_on_two_threads(options.message);
    if (mode == "segv") fault();
    if (mode == "stack-overflow") overflow_on_named_thread();
    if (mode == "abort") std::abort();
    usage("unknown crash mode");
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    const auto options = parse(argc, argv);
    auto telemetry = telemetry::start_telemetry(options.data_dir, "tesmar", "0.6.0", options.analytics);
    telemetry.track("app_open");
    for (int i = 0; i < options.events; ++i) telemetry.track_value("probe_event", i);
    if (options.switch_to) telemetry::apply_analytics_setting(telemetry, options.switch_to);
    if (options.print_enabled) std::printf("%s\n", telemetry::ANALYTICS_ENABLED.load() ? "true" : "false");
    if (!options.crash.empty()) crash(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.linger_ms));
    telemetry.send_shutdown();
    std::fflush(stdout);
    ::_exit(0);
}
