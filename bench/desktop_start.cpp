// One start of the desktop program as a user starts it, timed: from the launch (BENCH_LAUNCH_NS,
// CLOCK_REALTIME nanoseconds taken just before exec) to the back end's answer to the page's first
// get_status; then, after IDLE_S seconds of idle, the memory of the program and every process it
// started (the web view's helper processes). Prints one JSON line and ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/backend.hpp"
#include "platform/process_setup.hpp"
#include "program.hpp"

namespace {

constexpr int kIdleSeconds = 3;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint64_t field_kib(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// This process and its descendants, from /proc.
std::vector<int> process_tree() {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::vector<int> tree{getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

void report(double start_s) {
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    std::uint64_t pss = 0, rss = 0;
    const auto tree = process_tree();
    for (const int pid : tree) {
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        pss += field_kib(proc / "smaps_rollup", "Pss:");
        rss += field_kib(proc / "status", "VmRSS:");
    }
    std::printf("{\"start_s\":%.3f,\"processes\":%zu,\"pss_mb\":%.1f,\"rss_mb\":%.1f}\n", start_s, tree.size(),
                static_cast<double>(pss) * 1024 / 1e6, static_cast<double>(rss) * 1024 / 1e6);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    const char* launch = std::getenv("BENCH_LAUNCH_NS");
    const std::int64_t launched = launch ? std::atoll(launch) : now_ns();
    std::once_flag first;
    auto app = desktop::build_program([&](const shell::AppHandle& handle, shell::Invocation call) {
        if (call.name == "get_status") {
            std::call_once(first, [&] {
                auto original = call.reply;
                call.reply = shell::Reply([original, launched](bool ok, std::string text) {
                    const double seconds = static_cast<double>(now_ns() - launched) / 1e9;
                    ok ? original.resolve(std::move(text)) : original.reject(std::move(text));
                    std::thread(report, seconds).detach();
                });
            });
        }
        return desktop::invoke_handler(handle, std::move(call));
    });
    return app.run(argc, argv, &desktop::on_run_event);
}
