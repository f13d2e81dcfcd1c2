// tesmar-mcp: the MCP tool server that an MCP client starts as a child process. It offers the one
// tool analyze_recording over JSON-RPC on standard input and output.
#include <iostream>
#include <memory>

#include "analyze_tool.hpp"
#include "mcp.hpp"
#include "platform/end_children.hpp"
#include "platform/process_setup.hpp"

int main() {
    platform::prepare_process();
    // The client ends the server with a signal; an ffprobe or ffmpeg at work must not run on.
    platform::end_children_on_termination();
    using namespace tesmar::mcp;
    // The engine lives in the handler, which the loop drops at the end of input.
    auto state = std::make_shared<ToolHandlerState>();
    run_mcp_loop(make_server([state](const std::string&, Json arguments) {
        return handle_analyze_recording(*state, arguments, [] { return resolve_model_dir(model_dir_search()); },
                                        std::cerr);
    }));
    return 0;
}
