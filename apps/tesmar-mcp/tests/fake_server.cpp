// The MCP loop with a handler that shows what it was given: the call count, the tool name and
// the arguments; arguments holding "fail" make it a failed tool.
#include <string>

#include "mcp.hpp"
#include "platform/process_setup.hpp"

int main() {
    platform::prepare_process();
    int calls = 0;
    tesmar::mcp::run_mcp_loop(tesmar::mcp::make_server([&calls](const std::string& name, tesmar::mcp::Json arguments) {
        const bool fail = arguments.is_object() && arguments.contains("fail");
        return tesmar::mcp::ToolResult{fail, "call " + std::to_string(++calls) + ": " + name + " " + arguments.dump()};
    }));
    return 0;
}
