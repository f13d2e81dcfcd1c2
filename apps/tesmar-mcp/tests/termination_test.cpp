// The MCP client ends the server with a signal while a tool is at work: the tool, and whatever the
// tool started, must end with the server. This test adopts what the server leaves (a subreaper),
// so a survivor would stay visible here.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "platform/process.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Running (not gone, not a zombie).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

pid_t wait_for_pid(const fs::path& file) {
    pid_t pid = 0;
    test_support::eventually([&] { return std::ifstream(file) >> pid && pid > 0; });
    return pid;
}

// The hanging tool records its own pid and that of a process it started, then waits for ever.
constexpr const char* HANG = R"(sleep 600 & echo $! > "$(dirname "$0")/started"; echo $$ > "$(dirname "$0")/tool"; exec sleep 600)";

TEST(McpTermination, ToolsEndWithTheServer) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const struct {
        int signal;
        bool in_decoder;  // else in the probe
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(::sigabbrev_np(c.signal)) + (c.in_decoder ? " during the decode" : " during the probe"));
        test_support::TempDir dir;
        const fs::path models = test_support::model_folder(dir / "models", "stand_in");
        std::ofstream(models / "probe.json")
            << R"({"streams":[{"codec_type":"audio","codec_name":"pcm_f32le","sample_rate":"16000","channels":1}],"format":{"duration":"10.0"}})";
        const std::string answer = R"(exec cat "$(dirname "$0")/probe.json")";
        test_support::write_executable(models / "ffprobe", std::string("#!/bin/sh\n") + (c.in_decoder ? answer : HANG));
        test_support::write_executable(models / "ffmpeg", std::string("#!/bin/sh\n") + (c.in_decoder ? HANG : "exit 1"));
        std::ofstream(dir / "recording.wav") << "not read by the fake tools";
        std::ofstream(dir / "input.jsonl")
            << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"analyze_recording","arguments":{"path":")"
            << (dir / "recording.wav").string() << "\"}}}\n";

        auto server = platform::ChildProcess::spawn(
            "/usr/bin/env", {"TESMAR_MODEL_DIR=" + models.string(), "/bin/sh", "-c", R"(exec "$0" < "$1" 2>/dev/null)",
                             TESMAR_MCP, (dir / "input.jsonl").string()});
        ASSERT_TRUE(server.ok()) << server.error().joined();
        const pid_t tool = wait_for_pid(models / "tool");
        const pid_t started = wait_for_pid(models / "started");
        ASSERT_GT(tool, 0);
        ASSERT_GT(started, 0);
        ASSERT_TRUE(running(tool));

        ASSERT_EQ(::kill(server->pid(), c.signal), 0);
        const auto status = server->wait();
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(status->kind, platform::ExitStatus::Kind::Signaled);
        EXPECT_EQ(status->number, c.signal);
        test_support::eventually([&] { return !running(tool) && !running(started); });
        EXPECT_FALSE(running(tool));
        EXPECT_FALSE(running(started));

        // Survivors would have been adopted here; end and reap whatever there is.
        for (const pid_t pid : {tool, started})
            if (running(pid)) ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
    }
}

// The page never goes into the protocol stream: the server's standard output is refused as a
// report target before any engine work.
TEST(McpTermination, StandardOutputIsNoReportTarget) {
    test_support::TempDir dir;
    std::ofstream(dir / "recording.wav") << "any regular file";
    std::ofstream(dir / "input.jsonl")
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"analyze_recording","arguments":{"path":")"
        << (dir / "recording.wav").string() << R"(","report_path":"/dev/stdout"}}})" << "\n";
    const auto output = platform::run_and_capture(
        "/bin/sh", {"-c", R"(exec "$0" < "$1")", TESMAR_MCP, (dir / "input.jsonl").string()});
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(output->stdout_bytes,
              R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"not a regular file: /dev/stdout"}],"isError":true}})"
              "\n");
}

}  // namespace
