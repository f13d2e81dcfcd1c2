#include "mcp.hpp"
#include "platform/process_setup.hpp"

int main() {
    platform::prepare_process();
    tesmar::mcp::run_mcp_loop(tesmar::mcp::make_server([](const std::string&, tesmar::mcp::Json) {
        return tesmar::mcp::ToolResult{true, "analysis is not available in this build yet"};
    }));
    return 0;
}
