#pragma once
// The MCP server: JSON-RPC 2.0, one message per line on standard input and output, offering
// tools whose work is done by one injected handler.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmar::mcp {

using Json = nlohmann::ordered_json;

struct ToolResult {
    bool is_error = false;
    std::string text;
};

struct ToolDefinition {
    std::string name;
    std::string description;
    Json input_schema;
};

// Given the tool name as requested and the arguments; blocks until the tool has finished.
using ToolHandler = std::function<ToolResult(const std::string& name, Json arguments)>;

struct McpServer {
    std::vector<ToolDefinition> tools;
    std::string name;
    std::string version;
    std::string instructions;
    ToolHandler handler;
};

// The analyze_recording tool as the server lists it.
ToolDefinition analyze_recording_definition();
// The tesmar-mcp server, offering analyze_recording through `handler`.
McpServer make_server(ToolHandler handler);

// Answers the messages read from `in` until it ends, cannot be read, or holds a line that is not
// UTF-8. Replies go to `out`, flushed one by one; a failed write is ignored.
void run_mcp_loop(McpServer server, std::istream& in, std::ostream& out);
// The same over standard input and output.
void run_mcp_loop(McpServer server);

void write_rpc_result(std::ostream& out, Json id, Json result);
void write_rpc_error(std::ostream& out, Json id, std::int64_t code, std::string_view message);

}  // namespace tesmar::mcp
