#include "mcpkit/server/http_listener.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mcpkit/server/http_request_parser.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/mcp_service.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// One connection's socket and deadline; shared by its coroutine and the deadline's handler, both
// on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

  tcp::socket socket;
  asio::steady_timer deadline;
  bool requestComplete = false;
};

void closeAbruptly(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// After the response: closing a socket that still holds unread bytes (a client that sent more than
// its Content-Length) makes the kernel reset the connection, and the reset can discard the response
// before the client reads it. Bytes that have already arrived are read off first.
void closeAfterResponse(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < HTTPListener::kMaxRequestBytes && socket.available(ec) > 0 && !ec) {
    drained += socket.read_some(asio::buffer(sink), ec);
    if (ec) break;
  }
  socket.close(ec);
}

}  // namespace

class HTTPListener::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<MCPService> service, asio::any_io_executor executor,
       HTTPListenerOptions options)
      : service_(std::move(service)),
        executor_(std::move(executor)),
        options_(options),
        acceptor_(executor_),
        retryTimer_(executor_) {}

  void start(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (acceptor_.is_open()) return;
    service_->start();

    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) port_ = acceptor_.local_endpoint(ec).port();
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
      port_ = 0;
      throw std::system_error(std::error_code(ec),
                              "Cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    acceptLocked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    error_code ignored;
    acceptor_.close(ignored);  // a pending accept completes with operation_aborted
    port_ = 0;
  }

  void stop() {
    close();
    service_->stop();
  }

  std::uint16_t port() const {
    std::lock_guard lock(mutex_);
    return port_;
  }

 private:
  // Requires mutex_ and an open acceptor. At most one accept is pending at a time.
  void acceptLocked() {
    if (options_.maxConnections > 0 && openConnections_ >= options_.maxConnections) {
      waitingForSlot_ = true;
      return;
    }
    acceptor_.async_accept(asio::any_io_executor(asio::make_strand(executor_)),
                           [self = shared_from_this()](error_code ec, tcp::socket socket) {
                             self->onAccept(ec, std::move(socket));
                           });
  }

  void onAccept(error_code ec, tcp::socket socket) {
    std::lock_guard lock(mutex_);
    if (!acceptor_.is_open()) {
      if (!ec) closeAbruptly(socket);  // accepted just as the listener stopped
      return;
    }
    if (!ec) {
      ++openConnections_;
      auto executor = socket.get_executor();
      asio::co_spawn(executor, serve(shared_from_this(), std::move(socket)), asio::detached);
      acceptLocked();
    } else if (ec == asio::error::connection_aborted) {
      acceptLocked();  // the peer gave up while queued; nothing wrong here
    } else {
      // EMFILE, ENFILE, ENOBUFS: retrying at once would spin while nothing frees up.
      retryTimer_.expires_after(options_.acceptRetryDelay);
      retryTimer_.async_wait([self = shared_from_this()](error_code) {
        std::lock_guard relock(self->mutex_);
        if (self->acceptor_.is_open()) self->acceptLocked();
      });
    }
  }

  void connectionClosed() {
    std::lock_guard lock(mutex_);
    --openConnections_;
    if (waitingForSlot_ && acceptor_.is_open()) {
      waitingForSlot_ = false;
      acceptLocked();
    }
  }

  // Gives the slot back however the connection's coroutine ends (also when it is destroyed
  // unfinished with its io_context).
  struct Slot {
    std::shared_ptr<Core> core;
    ~Slot() { core->connectionClosed(); }
  };

  // Reads until the request is complete; nothing when the connection ended first (peer finished,
  // error, deadline or byte cap), in which case the socket is closed.
  static Task<std::optional<HTTPRequest>> readRequest(Connection& connection) {
    HTTPRequestParser parser;
    // Left unfilled: recv writes what it gives.
    const auto chunk = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
    for (;;) {
      error_code ec;
      const std::size_t count =
          co_await connection.socket.async_read_some(asio::buffer(chunk.get(), kReadChunkBytes),
                                                     asio::redirect_error(asio::use_awaitable, ec));
      // The deadline may have closed the socket while these bytes were on their way.
      if (!connection.socket.is_open()) co_return std::nullopt;
      if (count > 0) {
        auto parsed = parser.append(std::string_view(chunk.get(), count));
        if (parsed.complete()) co_return std::move(parsed.request);
      }
      if (ec || parser.size() > kMaxRequestBytes) {
        closeAbruptly(connection.socket);
        co_return std::nullopt;
      }
    }
  }

  static Task<void> serve(std::shared_ptr<Core> core, tcp::socket socket) {
    const Slot slot{core};
    const auto connection = std::make_shared<Connection>(std::move(socket));
    struct DeadlineGuard {
      Connection& connection;
      ~DeadlineGuard() { connection.deadline.cancel(); }
    } const deadlineGuard{*connection};

    if (core->options_.requestDeadline > std::chrono::steady_clock::duration::zero()) {
      connection->deadline.expires_after(core->options_.requestDeadline);
      connection->deadline.async_wait([connection](error_code ec) {
        if (!ec && !connection->requestComplete) closeAbruptly(connection->socket);
      });
    }

    auto request = co_await readRequest(*connection);
    if (!request) co_return;
    connection->requestComplete = true;
    connection->deadline.cancel();

    std::optional<HTTPResponse> response;
    if (request->path == kEndpointPath) {
      try {
        response = co_await core->service_->handle(std::move(*request));
      } catch (const std::exception&) {
        // The service answers its own failures; anything else leaves nothing to send.
      }
    } else {
      response = protocolErrorResponse(404, ProtocolError::invalidRequest, kNotFoundDetail);
    }
    if (!response) {
      closeAbruptly(connection->socket);
      co_return;
    }

    const std::string bytes = serializeHTTPResponse(*response);
    error_code ec;  // a client that went away is no concern of ours
    co_await asio::async_write(connection->socket, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
    closeAfterResponse(connection->socket);
  }

  const std::shared_ptr<MCPService> service_;
  const asio::any_io_executor executor_;
  const HTTPListenerOptions options_;

  mutable std::mutex mutex_;  // guards everything below
  tcp::acceptor acceptor_;
  asio::steady_timer retryTimer_;
  std::uint16_t port_ = 0;
  std::size_t openConnections_ = 0;
  bool waitingForSlot_ = false;
};

HTTPListener::HTTPListener(std::shared_ptr<MCPService> service,
                           boost::asio::any_io_executor executor, HTTPListenerOptions options)
    : core_(std::make_shared<Core>(std::move(service), std::move(executor), options)) {}

HTTPListener::~HTTPListener() { core_->close(); }

void HTTPListener::start(std::uint16_t port) { core_->start(port); }

void HTTPListener::stop() { core_->stop(); }

std::uint16_t HTTPListener::port() const { return core_->port(); }

}  // namespace zulmo
