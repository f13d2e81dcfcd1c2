"""Calls one tool of an MCP server over stdio, the way an MCP client does, and prints its text.

Usage: mcp_call.py TOOL ARGUMENTS_JSON -- SERVER_COMMAND...

Sends initialize, waits for its answer, sends notifications/initialized, then tools/call, and
prints the text of the tool's result: on standard output with exit code 0, or on standard error
with exit code 1 when the tool reports an error. Protocol failures end with exit code 2.
"""

import json
import subprocess
import sys

PROTOCOL_VERSION = "2025-06-18"


def fail(message):
    print(f"mcp_call: {message}", file=sys.stderr)
    sys.exit(2)


class Session:
    def __init__(self, command):
        self.server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 1

    def send(self, message):
        self.server.stdin.write(json.dumps(message).encode("utf-8") + b"\n")
        self.server.stdin.flush()

    def request(self, method, params):
        request_id = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        while True:
            line = self.server.stdout.readline()
            if not line:
                fail(f"the server ended before answering {method}")
            reply = json.loads(line)
            if reply.get("id") != request_id:
                continue  # not ours: a server request or notification, which this client ignores
            if "error" in reply:
                fail(f"{method}: {reply['error'].get('message')}")
            return reply["result"]

    def close(self):
        self.server.stdin.close()
        return self.server.wait()


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        fail("usage: mcp_call.py TOOL ARGUMENTS_JSON -- SERVER_COMMAND...")
    tool, arguments, command = sys.argv[1], json.loads(sys.argv[2]), sys.argv[4:]

    session = Session(command)
    session.request("initialize", {
        "protocolVersion": PROTOCOL_VERSION,
        "capabilities": {},
        "clientInfo": {"name": "tesmar-analyze", "version": "1.0"},
    })
    session.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
    result = session.request("tools/call", {"name": tool, "arguments": arguments})
    session.close()

    text = "".join(item.get("text", "") for item in result.get("content", []) if item.get("type") == "text")
    if result.get("isError"):
        print(text, file=sys.stderr)
        sys.exit(1)
    print(text)


if __name__ == "__main__":
    main()
