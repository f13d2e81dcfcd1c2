// A whole MCP session with the real tool, as a client runs it: initialize, list, three calls (one
// analysis writing a report, one on a file ffprobe refuses, one on a missing file), then the end
// of input. The server runs under valgrind's leak check (or, in a sanitizer build, under
// LeakSanitizer), must end cleanly, and must leave no child process behind: this test adopts
// whatever the server leaves (a subreaper), so a running or unreaped ffmpeg or ffprobe shows up
// as a child here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/prctl.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "test_support/child_processes.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string call_line(int id, const json& arguments) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", "analyze_recording"}, {"arguments", arguments}}}}
               .dump();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(McpSession, EndsWithoutLeaksOrChildProcesses) {
    test_support::TempDir dir;
    test_support::sine_audio(dir / "tone.wav", 10.0, 44100, 2);
    std::ofstream(dir / "not-audio.wav") << "this is not a recording\n";
    ::setenv("TESMAR_MODEL_DIR", test_support::model_folder(dir / "models", "stand_in").c_str(), 1);
    ::setenv("TESMAR_FFMPEG_DIR", "/usr/bin", 1);

    std::ofstream(dir / "session.jsonl")
        << R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"session-test","version":"1"}}})"
        << "\n"
        << R"({"jsonrpc":"2.0","method":"notifications/initialized"})" << "\n"
        << R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" << "\n"
        << call_line(2, {{"path", (dir / "tone.wav").string()}, {"report_path", (dir / "report.html").string()}}) << "\n"
        << call_line(3, {{"path", (dir / "not-audio.wav").string()}}) << "\n"
        << call_line(4, {{"path", (dir / "missing.wav").string()}}) << "\n";

    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The leak checker's arguments, or nothing when the build carries LeakSanitizer itself.
    std::string command = LEAK_CHECKER;
    command += R"( "$0" < "$1" > "$2" 2> "$3")";
    auto server = platform::ChildProcess::spawn(
        "/bin/sh", {"-c", "exec " + command, TESMAR_MCP, (dir / "session.jsonl").string(),
                    (dir / "replies.jsonl").string(), (dir / "stderr.txt").string()},
        {platform::Stdio::Null, platform::Stdio::Null});
    ASSERT_TRUE(server.ok()) << server.error().joined();
    const auto status = server->wait();
    ASSERT_TRUE(status.ok()) << status.error().joined();
    EXPECT_TRUE(status->success()) << status->text() << "\n" << read_file(dir / "stderr.txt");

    EXPECT_THAT(test_support::child_processes(), testing::IsEmpty());

    std::istringstream replies(read_file(dir / "replies.jsonl"));
    std::vector<json> answers;
    for (std::string line; std::getline(replies, line);) answers.push_back(json::parse(line));
    ASSERT_EQ(answers.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i]["id"], i);
    EXPECT_EQ(answers[1]["result"]["tools"][0]["name"], "analyze_recording");
    const auto tool_failed = [&](int i) { return answers[i]["result"]["isError"].get<bool>(); };
    EXPECT_FALSE(tool_failed(2)) << answers[2].dump();
    EXPECT_TRUE(tool_failed(3));
    EXPECT_TRUE(tool_failed(4));
    EXPECT_THAT(read_file(dir / "report.html"), testing::HasSubstr("</html>"));
}

}  // namespace
