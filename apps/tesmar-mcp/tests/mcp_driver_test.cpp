// Drives the built server programs byte for byte: input bytes on standard input, the exact
// lines on standard output and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support/temp_dir.hpp"

// Handed to posix_spawn so each server starts with this test's own environment variables.
extern char** environ;

namespace {

// Holds the bytes the server wrote to standard output and the raw status from waitpid, which
// exited_with_zero decodes later.
struct Outcome {
    std::string output;
    int wait_status = 0;
};

// Read collects standard output until end of file. Closed shuts the pipe's read end before the
// spawn, so the server's writes go to a pipe with no reader from the very first one.
enum class Stdout { Read, Closed };

// Runs `program` with `stdin_path` as standard input and returns what it wrote and how it ended.
Outcome run_server(const std::string& program, const std::string& stdin_path, Stdout mode = Stdout::Read) {
    // O_CLOEXEC keeps both ends out of the child except through the dup2 onto descriptor 1,
    // because a descriptor made by dup2 does not carry close-on-exec.
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Closed here, before the spawn, so no process ever holds a reader for this pipe.
    if (mode == Stdout::Closed) ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The server must ignore SIGPIPE by itself, so it starts with the default disposition.
    sigset_t all;
    ::sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn takes non-const strings. argv[0] is the program path and the list must end with
    // nullptr.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    // The file actions run in the child in the order they were added: standard input from the
    // file, standard output onto the pipe, standard error to /dev/null.
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(fds[1]);

    Outcome outcome;
    // The parent's write end was closed just above. Without that, read would never return 0 while
    // this process still held a writer.
    if (mode == Stdout::Read) {
        char buffer[65536];
        ssize_t n;
        // Reads until read returns 0, which happens once every write end is closed, normally when
        // the server exits. EINTR is retried, and any other error stops reading and keeps what was
        // collected.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
    }
    // The child is reaped only after its output has been drained. Waiting first could block for
    // ever once a chatty server filled the pipe buffer. The empty loop body retries only a waitpid
    // interrupted by a signal.
    while (::waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

// Writes the input bytes unchanged (binary mode) into a file in a temporary folder, then uses that
// file as standard input. The temporary ofstream is flushed and closed at the end of its
// statement, before the spawn, and the folder lives until the function returns.
Outcome run_server_with_input(const std::string& program, const std::string& input, Stdout mode = Stdout::Read) {
    test_support::TempDir dir;
    std::ofstream(dir / "input", std::ios::binary) << input;
    return run_server(program, (dir / "input").string(), mode);
}

// Holds only for a normal exit with status 0. A server killed by a signal, such as SIGPIPE, fails
// it.
bool exited_with_zero(const Outcome& outcome) {
    return WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == 0;
}

// id and params are spliced in as raw JSON text, so a string id must be passed already quoted, as
// "\"x\"". An empty params leaves the member out. Example: request("1", "ping") gives
// {"jsonrpc":"2.0","id":1,"method":"ping"} followed by LF.
std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
    if (!params.empty()) line += R"(,"params":)" + params;
    return line + "}\n";
}
// Shorthands for the two request kinds the cases send most often.
std::string ping(const std::string& id) { return request(id, "ping"); }
std::string call(const std::string& id, const std::string& params) { return request(id, "tools/call", params); }

// Replies are compared byte for byte, so the member order jsonrpc, id, then result or error is
// part of what is expected.
std::string result(const std::string& id, const std::string& value) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + value + "}\n";
}
// The message is spliced in raw, so it must not need JSON escaping.
std::string error(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
           message + "\"}}\n";
}
// A ping is answered with an empty object as its result.
std::string pong(const std::string& id) { return result(id, "{}"); }
// The text goes into a JSON string unescaped, so callers pass escaped content, as the \" sequences
// in the "tool arguments" case show.
std::string tool_text(const std::string& id, const std::string& text, bool is_error = false) {
    return result(id, R"({"content":[{"type":"text","text":")" + text + R"("}],"isError":)" +
                          (is_error ? "true" : "false") + "}");
}

// Must equal the server's instructions byte for byte. It contains no quote or backslash, so it can
// be spliced raw into the JSON string.
const std::string INSTRUCTIONS =
    "Quellwise Tesmar checks voice recordings for signs of AI voice generation, locally on this machine: an "
    "acoustic analysis of the speech, Content Credentials (C2PA) validation, and file metadata facts. Works on "
    "audio files and on the sound track of video files. Nothing is uploaded. Pass absolute file paths. Analysis "
    "runs far faster than the recording's length. Results are evidence, not proof; treat the bands as indicators.";

// The cases expect version to echo a string protocolVersion as given, even an empty one, and to be
// 2025-06-18 when the params or the field is missing or not a string.
std::string initialized(const std::string& id, const std::string& version) {
    return result(id, R"({"protocolVersion":")" + version +
                          R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"quellwise-tesmar","version":"0.1.0"},"instructions":")" +
                          INSTRUCTIONS + "\"}");
}

// The complete tools/list result as raw JSON, compared byte for byte with the server's reply.
const std::string TOOLS_LIST =
    R"({"tools":[{"name":"analyze_recording","description":"Analyze a recording (wav, mp3, m4a, flac, ogg, or a video file) for signs of an AI generated voice. Returns JSON with: band (strong_synthetic_indicators | weak_synthetic_indicators | inconclusive | consistent_with_genuine), per-segment timeline scores (positive leans genuine, negative leans synthetic), Content Credentials status, and file metadata facts. Optionally writes a printable HTML evidence report.","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"Absolute path of the recording (audio, or video whose sound track should be checked)."},"report_path":{"type":"string","description":"Optional: write a self-contained HTML evidence report here."}},"required":["path"]}}]})";

// name labels failures, input is the exact standard input, and output is the exact expected
// standard output, with no reply at all written as an empty string.
struct Case {
    std::string name;
    std::string input;
    std::string output;
    bool calls_tool = false;  // the answer depends on the stand-in tool handler
};

// Each case's output covers every reply for its input. Parse errors are answered with id null and
// code -32700, while values that are not objects, batches, null ids and notifications get no
// reply. Bytes that are not UTF-8 end the server, which still exits with 0 after the earlier
// answers. For depth, 128 bare arrays fail at column 128, while an object holding 126 arrays (127
// levels) passes.
std::vector<Case> protocol_cases() {
    // Prefix shared by every -32700 message. The rest reports the position of the failure.
    const std::string parse_error = "parse error: ";
    return {
        {"no input", "", ""},
        {"blank and Unicode white-space lines", "\n \t\n\r\n\xC2\xA0\n\xE3\x80\x80 \n\x0C\n\xE2\x80\xA8\n\r", ""},
        {"no-break space before JSON", "\xC2\xA0" + ping("1"),
         error("null", -32700, parse_error + "expected value at line 1 column 1")},
        {"form feed before JSON", "\x0C" + ping("1"), error("null", -32700, parse_error + "expected value at line 1 column 1")},
        {"spaces, tabs and CR around JSON", " \t" + ping("1").substr(0, ping("1").size() - 1) + " \t\r\n", pong("1")},
        {"CRLF", ping("1").substr(0, ping("1").size() - 1) + "\r\n" + ping("2"), pong("1") + pong("2")},
        {"last line without LF", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})" "\n"},
        {"last line without LF after CR", "{\"id\":8,\"method\":\"ping\"}\r", pong("8")},
        {"hello", "hello\n", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"}})" "\n"},
        {"parse error then the next line", "{\"id\":1,\n" + ping("2"),
         error("null", -32700, parse_error + "EOF while parsing a value at line 1 column 8") + pong("2")},
        {"two values on one line", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})" "\n",
         error("null", -32700, parse_error + "trailing characters at line 1 column 26")},
        {"too deep", std::string(128, '[') + std::string(128, ']') + "\n",
         error("null", -32700, parse_error + "recursion limit exceeded at line 1 column 128")},
        {"deep but within the limit", "{\"id\":1,\"method\":\"ping\",\"params\":" + std::string(126, '[') +
                                          std::string(126, ']') + "}\n",
         pong("1")},
        {"batch", "[" + ping("1").substr(0, ping("1").size() - 1) + "]\n", ""},
        {"values that are not objects", "1\n\"ping\"\nnull\n[]\n", ""},
        {"ids echoed unchanged",
         ping("0") + ping("\"x\"") + ping("true") + ping("1.5") + ping("[]") + ping("{}") + ping("-3") +
             ping("18446744073709551615") + ping("[1,{\"b\":null,\"a\":\"\xC3\xA9\"}]") + ping("\"\"") + ping("false"),
         pong("0") + pong("\"x\"") + pong("true") + pong("1.5") + pong("[]") + pong("{}") + pong("-3") +
             pong("18446744073709551615") + pong("[1,{\"b\":null,\"a\":\"\xC3\xA9\"}]") + pong("\"\"") + pong("false")},
        {"ids that are not integers come back in the shortest form",
         ping("1e-07") + ping("1E+20") + ping("2.50") + ping("-0.0") + ping("[1.0e-7,{\"a\":100000000000000000000.0}]"),
         pong("1e-7") + pong("1e20") + pong("2.5") + pong("-0.0") + pong("[1e-7,{\"a\":1e20}]")},
        {"null id and no id get no reply", ping("null") + "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", ""},
        {"notifications", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":1}}\n",
         ""},
        {"repeated id keeps the last", "{\"id\":1,\"method\":\"ping\",\"id\":2}\n", pong("2")},
        {"jsonrpc missing or another version", "{\"id\":1,\"method\":\"ping\"}\n{\"jsonrpc\":\"1.0\",\"id\":2,\"method\":\"ping\"}\n",
         pong("1") + pong("2")},
        {"method missing or not a string", "{\"id\":1}\n{\"id\":2,\"method\":5}\n",
         error("1", -32601, "method not found: ") + error("2", -32601, "method not found: ")},
        {"method compared case-sensitively", request("1", "Ping") + request("2", "tools/List") + request("3", "\xC3\xA9t\xC3\xA9"),
         error("1", -32601, "method not found: Ping") + error("2", -32601, "method not found: tools/List") +
             error("3", -32601, "method not found: \xC3\xA9t\xC3\xA9")},
        {"initialize",
         request("1", "initialize") + request("2", "initialize", "{\"protocolVersion\":20250618}") +
             request("3", "initialize", "\"2024-11-05\"") + request("4", "initialize", "{\"protocolVersion\":\"2024-11-05\"}") +
             request("5", "initialize", "{\"protocolVersion\":\"\"}") +
             request("6", "initialize", "{\"protocolVersion\":\"2099-01-01\",\"capabilities\":{}}") + request("7", "initialize"),
         initialized("1", "2025-06-18") + initialized("2", "2025-06-18") + initialized("3", "2025-06-18") +
             initialized("4", "2024-11-05") + initialized("5", "") + initialized("6", "2099-01-01") +
             initialized("7", "2025-06-18")},
        {"lists", request("1", "tools/list") + request("2", "tools/list", "{\"cursor\":\"x\"}") + request("3", "prompts/list") +
                      request("4", "resources/list"),
         result("1", TOOLS_LIST) + result("2", TOOLS_LIST) + result("3", "{\"prompts\":[]}") +
             result("4", "{\"resources\":[]}")},
        {"unknown tools", request("1", "tools/call") + call("2", "{\"name\":\"Analyze_Recording\"}") +
                              call("3", "{\"name\":5,\"arguments\":{}}") + call("4", "[\"analyze_recording\"]") +
                              call("5", "{\"name\":\"analyze_recording \"}"),
         error("1", -32602, "unknown tool: ") + error("2", -32602, "unknown tool: Analyze_Recording") +
             error("3", -32602, "unknown tool: ") + error("4", -32602, "unknown tool: ") +
             error("5", -32602, "unknown tool: analyze_recording ")},
        {"tool arguments", call("1", "{\"name\":\"analyze_recording\"}") + call("2", "{\"name\":\"analyze_recording\",\"arguments\":null}") +
                               call("3", "{\"arguments\":[1,2.0],\"name\":\"analyze_recording\"}") +
                               call("4", "{\"name\":\"analyze_recording\",\"arguments\":{\"path\":\"/a b\",\"fail\":true}}"),
         tool_text("1", "call 1: analyze_recording {}") + tool_text("2", "call 2: analyze_recording null") +
             tool_text("3", "call 3: analyze_recording [1,2.0]") +
             tool_text("4", R"(call 4: analyze_recording {\"path\":\"/a b\",\"fail\":true})", true),
         true},
        {"a call without id does not run the tool",
         "{\"method\":\"tools/call\",\"params\":{\"name\":\"analyze_recording\"}}\n" + call("1", "{\"name\":\"analyze_recording\"}"),
         tool_text("1", "call 1: analyze_recording {}"), true},
        {"a ping sent during a tool call is answered after it",
         call("1", "{\"name\":\"analyze_recording\"}") + ping("2"), tool_text("1", "call 1: analyze_recording {}") + pong("2"),
         true},
        {"a long line", request("1", "ping", "{\"pad\":\"" + std::string(3'000'000, 'x') + "\"}"), pong("1")},
        {"a line that is not UTF-8 ends the server", ping("1") + "\xFF\n" + ping("2"), pong("1")},
        {"a cut-short character in a string ends the server", ping("1") + "{\"id\":2,\"method\":\"\xC3\"}\n" + ping("3"), pong("1")},
    };
}

// Runs every case against the fake server, whose handler echoes its call count, tool name and
// arguments. Each case must also end with exit status 0, including those where bad input stops the
// server early.
TEST(McpServer, AnswersEveryLineExactly) {
    for (const auto& c : protocol_cases()) {
        const auto outcome = run_server_with_input(MCP_FAKE_SERVER, c.input);
        EXPECT_EQ(outcome.output, c.output) << c.name;
        EXPECT_TRUE(exited_with_zero(outcome)) << c.name << ": wait status " << outcome.wait_status;
    }
}

// The real program gets the same inputs and must give the same bytes. Only cases marked calls_tool
// are skipped, since its real tool answers differently from the fake handler.
TEST(McpServer, TheProgramItselfAnswersTheProtocol) {
    for (const auto& c : protocol_cases()) {
        if (c.calls_tool) continue;
        const auto outcome = run_server_with_input(TESMAR_MCP, c.input);
        EXPECT_EQ(outcome.output, c.output) << c.name;
        EXPECT_TRUE(exited_with_zero(outcome)) << c.name << ": wait status " << outcome.wait_status;
    }
}

// Every line needs a reply (a pong or a parse error), so all 400 writes meet a pipe without a
// reader. run_server resets SIGPIPE to its default, so exit 0 here means the server itself kept
// going until its input ended.
TEST(McpServer, ClosedStandardOutputIsIgnoredUntilTheInputEnds) {
    std::string input;
    for (int i = 0; i < 200; ++i) input += ping(std::to_string(i)) + "hello\n";
    for (const char* program : {MCP_FAKE_SERVER, TESMAR_MCP}) {
        const auto outcome = run_server_with_input(program, input, Stdout::Closed);
        EXPECT_TRUE(exited_with_zero(outcome)) << program << ": wait status " << outcome.wait_status;
    }
}

TEST(McpServer, AFailedReadEndsTheServerQuietly) {
    // Reading a folder fails (EISDIR).
    test_support::TempDir dir;
    // A directory opens with O_RDONLY, but reading it fails. The server must write nothing and
    // exit with 0.
    const auto outcome = run_server(TESMAR_MCP, dir.path().string());
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(exited_with_zero(outcome)) << "wait status " << outcome.wait_status;
}

}  // namespace
