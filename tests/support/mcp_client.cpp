/*
 * Implements the blocking test client. rpcRequest and toolCall build JSON-RPC text, and postMCP
 * adds the bearer and content headers. sendHTTP opens one loopback connection and writes the whole
 * request. It reads until the server closes or the receive guard expires, then splits the status
 * line from the body.
 */
#include "tests/support/mcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zulmo::test {

nlohmann::json MCPReply::message() const {
  if (status != 200) return nullptr;
  // With exceptions off, text that is not JSON yields nlohmann's discarded value instead of
  // throwing.
  return nlohmann::json::parse(body, nullptr, false);
}

std::string rpcRequest(const std::string& method, const nlohmann::json& params, int id) {
  nlohmann::json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) request["params"] = params;
  return request.dump();
}

std::string toolCall(const std::string& tool, int id) {
  return rpcRequest("tools/call", {{"name", tool}, {"arguments", nlohmann::json::object()}}, id);
}

MCPReply postMCP(std::uint16_t port, const std::string& key, const std::string& body,
                 int guardSeconds) {
  return sendHTTP(port, "POST", "/mcp",
                  {"Authorization: Bearer " + key, "Accept: application/json, text/event-stream",
                   "Content-Type: application/json"},
                  body, guardSeconds);
}

MCPReply sendHTTP(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers, const std::string& body,
                  int guardSeconds) {
  MCPReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // SO_RCVTIMEO bounds each recv(); when it expires, recv() fails and the read loop below ends
  // with whatever arrived.
  const timeval guard{guardSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  // A POST always states Content-Length, 0 for an empty body; other methods do so only when a body
  // is sent.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  std::string_view unsent = request;
  while (!unsent.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE,
    // which would end the test process.
    const auto sent = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string received;
  char chunk[16384];
  for (;;) {
    const auto count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count > 0) {
      received.append(chunk, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  const auto headEnd = received.find("\r\n\r\n");
  if (received.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
  // Offset 9 skips "HTTP/1.1 ", so "HTTP/1.1 401 Unauthorized" gives 401; the body is everything
  // after the first blank line, as received.
  reply.status = std::atoi(received.c_str() + 9);
  reply.body = received.substr(headEnd + 4);
  return reply;
}

}  // namespace zulmo::test
