#pragma once
// HTTPListener: the small HTTP/1.1 server that puts MCPService on 127.0.0.1, and on [::1] at the
// same port so that no other local user can take that address for a client that resolves
// "localhost" to ::1 first (when IPv6 is off there is no ::1 to take, and 127.0.0.1 alone is
// served). One request per
// connection, no keep-alive, no chunked bodies, no TLS: read until the request is complete (see
// http_request_parser.h), answer, close.
//
// Each connection is one coroutine on its own strand; its socket and its deadline timer are touched
// only there, so the io_context may run on several threads. A request for exactly "/mcp" (any
// method) goes to MCPService::handle; a path the RouteHandler given claims (the OAuth endpoints)
// goes to it; any other path gets 404 "Not Found. The MCP endpoint is POST /mcp." without reaching
// either. A connection is closed without a response when the peer
// stops sending (end of stream or error) or when more than 1 MiB arrived without a complete
// request.
//
// Beyond that, so that a few local processes cannot exhaust the server's file descriptors or
// starve real clients:
// - a connection that has not delivered a complete request `requestDeadline` after it was accepted
//   is closed without a response (the time the service takes to answer is never limited);
// - at most `maxConnections` connections are open, and never more than the descriptor limit
//   leaves room for (connectionCap()), so the files every request reads and writes (access key,
//   activity record, stores) always get a descriptor;
// - a connection that arrives while the cap is reached makes room by closing the oldest connection
//   that has not delivered a complete request yet, without a response; a real client's request
//   arrives right after its connection, so idle connections cannot hold it out. Only when every
//   open connection is being answered does accepting pause until one closes;
// - an accept error (EMFILE, ENFILE, ...) pauses accepting for `acceptRetryDelay`, then it resumes.
//
// Thread-safety: start(), stop() and port() may be called from any thread; the listener's own state
// is guarded by one mutex and none of its operations suspend. The object may be destroyed while
// connections are still open: they finish on their own and keep what they need alive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace zulmo {

class MCPService;
class RouteHandler;

struct HTTPListenerOptions {
  // Time from accept to a complete request; zero turns the limit off.
  std::chrono::steady_clock::duration requestDeadline = std::chrono::seconds(30);
  // Open connections at most (see connectionCap()); zero means no cap but the descriptor limit.
  std::size_t maxConnections = 1024;
  // Pause after a failed accept.
  std::chrono::steady_clock::duration acceptRetryDelay = std::chrono::milliseconds(100);
};

// Descriptors kept free for everything but connections: the listening socket, the files each
// request touches, the pipes of programs that tools run.
inline constexpr std::size_t kReservedDescriptors = 64;

// The connection cap for a configured cap (0: none) under a descriptor limit (the soft
// RLIMIT_NOFILE): the configured cap, lowered to leave kReservedDescriptors free, or half the limit
// when it is too small for that.
std::size_t connectionCap(std::size_t configured, std::uint64_t descriptorLimit);

class HTTPListener {
 public:
  static constexpr std::size_t kReadChunkBytes = 65536;  // the most one read asks for
  static constexpr std::size_t kFirstReadBytes = 4096;   // what the first read asks for
  static constexpr std::size_t kMaxRequestBytes = 1048576;
  static constexpr std::string_view kEndpointPath = "/mcp";
  static constexpr std::string_view kNotFoundDetail = "Not Found. The MCP endpoint is POST /mcp.";

  // Connections run on strands made from `executor`. Listens on nothing yet. `routes` (may be
  // null) answers the paths beside "/mcp" it claims.
  HTTPListener(std::shared_ptr<MCPService> service, boost::asio::any_io_executor executor,
               HTTPListenerOptions options = {}, std::shared_ptr<RouteHandler> routes = nullptr);
  // Stops listening (as stop() does) but leaves the service as it is.
  ~HTTPListener();
  HTTPListener(const HTTPListener&) = delete;
  HTTPListener& operator=(const HTTPListener&) = delete;

  // Starts the service (MCPService::start, whose failure propagates), then listens on
  // 127.0.0.1:`port` and [::1]:`port` with address reuse; port 0 picks a port free on both (see
  // port()). Throws std::system_error, e.g. std::errc::address_in_use, when it cannot listen on
  // either (::1 missing because IPv6 is off is no failure); the listener is then not listening
  // and start() may be tried again. Does nothing when already listening.
  void start(std::uint16_t port);
  // Stops listening and stops the service. Connections already accepted finish their request (the
  // stopped service answers 404 to requests it has not begun).
  void stop();
  // The bound port while listening, else 0.
  std::uint16_t port() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace zulmo
