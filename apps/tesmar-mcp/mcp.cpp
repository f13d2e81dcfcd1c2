/*
 * Speaks JSON-RPC 2.0 over line-delimited streams. run_mcp_loop reads one line at a time, drops a
 * trailing carriage return, stops at the first line that is not UTF-8, skips blank lines and
 * answers unparsable ones with a parse error. answer_message replies only to objects carrying a
 * non-null id and picks the reply by method, sending tools/call on to the server's one handler,
 * which finishes before the next line is read. Every reply, result or error, is built by
 * write_rpc_result or write_rpc_error and written by write_line as one flushed line.
 */
#include "mcp.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"

namespace tesmar::mcp {
namespace {

// JSON-RPC 2.0's standard codes for unparsable text, an unknown method and bad parameters; the
// last one is also used here for an unknown tool name.
constexpr std::int64_t PARSE_ERROR = -32700;
constexpr std::int64_t METHOD_NOT_FOUND = -32601;
constexpr std::int64_t INVALID_PARAMS = -32602;

// Sent only when initialize carries no protocolVersion string; a string the client sends is echoed
// back as given, whatever it holds.
constexpr std::string_view DEFAULT_PROTOCOL_VERSION = "2025-06-18";

constexpr std::string_view INSTRUCTIONS =
    "Quellwise Tesmar checks voice recordings for signs of AI voice generation, locally on this machine: an "
    "acoustic analysis of the speech, Content Credentials (C2PA) validation, and file metadata facts. Works on "
    "audio files and on the sound track of video files. Nothing is uploaded. Pass absolute file paths. Analysis "
    "runs far faster than the recording's length. Results are evidence, not proof; treat the bands as indicators.";

// The description that tools/list shows for analyze_recording, beside the schema from
// analyze_recording_definition.
constexpr std::string_view TOOL_DESCRIPTION =
    "Analyze a recording (wav, mp3, m4a, flac, ogg, or a video file) for signs of an AI generated voice. Returns "
    "JSON with: band (strong_synthetic_indicators | weak_synthetic_indicators | inconclusive | "
    "consistent_with_genuine), per-segment timeline scores (positive leans genuine, negative leans synthetic), "
    "Content Credentials status, and file metadata facts. Optionally writes a printable HTML evidence report.";

// The member `key` of `value` when `value` is an object holding a string there.
std::optional<std::string> string_member(const Json& value, const char* key) {
    // A non-object value, an absent member or a non-string member all give nullopt, so callers
    // fall back through value_or.
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Each reply goes out as one line and is flushed at once, so a client reading line by line has it
// before the server reads the next request.
void write_line(std::ostream& out, const Json& reply) {
    // Replacing bad bytes keeps a stray one in a tool's text from ending the server; an echoed id
    // that is not an integer is written in the program's number form.
    std::string line = common::write_json(reply);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    // The client may have closed its end; the next reply is tried all the same.
    out.clear();
}

// With params absent, null or not an object, string_member finds nothing and the default protocol
// version is sent.
Json initialize_result(const McpServer& server, const Json& params) {
    Json result = Json::object();
    result["protocolVersion"] =
        string_member(params, "protocolVersion").value_or(std::string(DEFAULT_PROTOCOL_VERSION));
    // listChanged is false: the tool list is fixed for the life of the server.
    result["capabilities"] = {{"tools", {{"listChanged", false}}}};
    result["serverInfo"] = {{"name", server.name}, {"version", server.version}};
    result["instructions"] = server.instructions;
    return result;
}

Json tools_list_result(const McpServer& server) {
    Json tools = Json::array();
    for (const auto& tool : server.tools) {
        tools.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema}});
    }
    return {{"tools", std::move(tools)}};
}

void answer_tools_call(McpServer& server, std::ostream& out, Json id, Json params) {
    // A missing or non-string name becomes empty and is then reported as an unknown tool, unless
    // some tool is named with an empty string.
    const std::string name = string_member(params, "name").value_or("");
    const bool known = std::any_of(server.tools.begin(), server.tools.end(),
                                   [&](const ToolDefinition& tool) { return tool.name == name; });
    if (!known) {
        write_rpc_error(out, std::move(id), INVALID_PARAMS, "unknown tool: " + name);
        return;
    }
    Json arguments = Json::object();
    // Absent or non-object params leave arguments an empty object, since nlohmann's find on a
    // non-object gives end(); arguments that are present are passed on as they are, even when they
    // are not an object.
    if (const auto it = params.find("arguments"); it != params.end()) arguments = std::move(*it);
    // A tool failure comes back through isError inside a successful reply, never as a JSON-RPC
    // error.
    const ToolResult outcome = server.handler(name, std::move(arguments));
    Json result = Json::object();
    result["content"] = Json::array({{{"type", "text"}, {"text", outcome.text}}});
    result["isError"] = outcome.is_error;
    write_rpc_result(out, std::move(id), std::move(result));
}

void answer_message(McpServer& server, std::ostream& out, Json message) {
    // Only objects with a non-null id are requests; everything else gets no reply.
    if (!message.is_object()) return;
    const auto id_member = message.find("id");
    if (id_member == message.end() || id_member->is_null()) return;
    // The id is echoed unchanged, whatever its JSON type.
    Json id = std::move(*id_member);
    // A missing or non-string method becomes empty and falls through to method not found.
    const std::string method = string_member(message, "method").value_or("");
    Json params = nullptr;
    if (const auto it = message.find("params"); it != message.end()) params = std::move(*it);

    if (method == "initialize") {
        write_rpc_result(out, std::move(id), initialize_result(server, params));
    } else if (method == "ping") {
        write_rpc_result(out, std::move(id), Json::object());
    } else if (method == "tools/list") {
        write_rpc_result(out, std::move(id), tools_list_result(server));
    } else if (method == "tools/call") {
        answer_tools_call(server, out, std::move(id), std::move(params));
    } else if (method == "prompts/list") {
        write_rpc_result(out, std::move(id), {{"prompts", Json::array()}});
    } else if (method == "resources/list") {
        write_rpc_result(out, std::move(id), {{"resources", Json::array()}});
    } else {
        write_rpc_error(out, std::move(id), METHOD_NOT_FOUND, "method not found: " + method);
    }
}

}  // namespace

// Only path is required; report_path is optional.
ToolDefinition analyze_recording_definition() {
    Json properties = Json::object();
    properties["path"] = {
        {"type", "string"},
        {"description", "Absolute path of the recording (audio, or video whose sound track should be checked)."}};
    properties["report_path"] = {{"type", "string"},
                                 {"description", "Optional: write a self-contained HTML evidence report here."}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"path"});
    return {"analyze_recording", std::string(TOOL_DESCRIPTION), std::move(schema)};
}

// Braced in McpServer's member order: tools, name, version, instructions, handler.
McpServer make_server(ToolHandler handler) {
    return {{analyze_recording_definition()}, "quellwise-tesmar", "0.1.0", std::string(INSTRUCTIONS),
            std::move(handler)};
}

void write_rpc_result(std::ostream& out, Json id, Json result) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
    reply["result"] = std::move(result);
    write_line(out, reply);
}

void write_rpc_error(std::ostream& out, Json id, std::int64_t code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = std::move(id);
    reply["error"] = std::move(error);
    write_line(out, reply);
}

void run_mcp_loop(McpServer server, std::istream& in, std::ostream& out) {
    std::string line;
    while (std::getline(in, line)) {
        // A line cut off by the end of the input has no line feed, so no carriage return to drop.
        if (!in.eof() && line.ends_with('\r')) line.pop_back();
        // A line that is not UTF-8 ends the loop with no reply at all.
        if (!common::is_valid_utf8(line)) return;
        // Blank or whitespace-only lines are skipped without any reply.
        if (common::trim_unicode_whitespace(line).empty()) continue;
        auto message = common::read_json(line);
        if (!message) {
            // The id is null because none could be read from unparsable text.
            write_rpc_error(out, nullptr, PARSE_ERROR, "parse error: " + message.error().joined());
            continue;
        }
        answer_message(server, out, std::move(*message));
    }
}

void run_mcp_loop(McpServer server) {
    // Nothing else in the process uses C stdio on these streams, and the C++ streams' own buffers
    // read long lines far faster than character-by-character synchronised ones.
    std::ios::sync_with_stdio(false);
    run_mcp_loop(std::move(server), std::cin, std::cout);
}

}  // namespace tesmar::mcp
