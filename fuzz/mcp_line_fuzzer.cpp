// One or more JSON-RPC lines through the MCP loop, with a tool handler that echoes its arguments:
// no crash, and every reply is one line of JSON with the reply's fixed shape.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/json_reader.hpp"
#include "fuzz_check.hpp"
#include "mcp.hpp"

namespace {

using tesmar::mcp::Json;

void check_reply(const std::string& line) {
    const auto reply = common::read_json(line);
    FUZZ_CHECK(reply && reply->is_object());
    FUZZ_CHECK(reply->size() == 3);
    FUZZ_CHECK(reply->begin().key() == "jsonrpc" && reply->at("jsonrpc") == "2.0");
    FUZZ_CHECK(reply->contains("id"));
    if (reply->contains("error")) {
        const Json& error = reply->at("error");
        FUZZ_CHECK(error.size() == 2 && error.at("code").is_number_integer() && error.at("message").is_string());
    } else {
        FUZZ_CHECK(reply->at("result").is_object());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    tesmar::mcp::run_mcp_loop(tesmar::mcp::make_server([](const std::string& name, Json arguments) {
                                  const bool fail = arguments.is_object() && arguments.contains("fail");
                                  return tesmar::mcp::ToolResult{fail, name + " " + arguments.dump()};
                              }),
                              in, out);

    std::istringstream replies(out.str());
    std::size_t count = 0;
    for (std::string line; std::getline(replies, line); ++count) check_reply(line);
    // At most one reply per line of input.
    FUZZ_CHECK(count <= static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1);
    FUZZ_CHECK(out.str().empty() || out.str().back() == '\n');
    return 0;
}
