#pragma once
// A blocking MCP client for tests of the whole server: one JSON-RPC request per connection to
// 127.0.0.1:PORT/mcp, read until the server closes.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zulmo::test {

struct MCPReply {
  int status = 0;  // the HTTP status; 0 when the connection closed without an answer
  std::string body;
  // The JSON-RPC message of a 200 answer, else null.
  nlohmann::json message() const;
};

// A JSON-RPC request text.
std::string rpcRequest(const std::string& method, const nlohmann::json& params = nullptr,
                       int id = 1);
// tools/call of `tool` with no arguments.
std::string toolCall(const std::string& tool, int id = 1);

// One HTTP/1.1 request to 127.0.0.1:PORT with the given header lines ("Name: value"), read until
// the server closes; a connection the server refuses or closes gives status 0. Waits at most
// `guardSeconds`, as postMCP.
MCPReply sendHTTP(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers, const std::string& body = {},
                  int guardSeconds = 60);

// Sends `body` with the bearer key; a connection the server refuses or closes gives status 0.
// Waits at most `guardSeconds` for the answer: a guard against a hanging test, not a check of
// how long the answer takes.
MCPReply postMCP(std::uint16_t port, const std::string& key, const std::string& body,
                 int guardSeconds = 60);

}  // namespace zulmo::test
