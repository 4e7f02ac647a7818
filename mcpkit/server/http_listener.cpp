#include "mcpkit/server/http_listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <list>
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
#include <boost/asio/post.hpp>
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

// One connection's socket and deadline; shared by its coroutine, the deadline's handler and an
// eviction, all on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

  tcp::socket socket;
  asio::steady_timer deadline;
  bool requestComplete = false;  // on the strand

  // Under the listener's mutex: the connection's place among those still waiting for a request.
  std::list<std::shared_ptr<Connection>>::iterator place;
  bool waiting = false;
};

std::uint64_t descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return limit.rlim_cur;
}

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

std::size_t connectionCap(std::size_t configured, std::uint64_t descriptorLimit) {
  const std::uint64_t room = descriptorLimit > 2 * kReservedDescriptors
                                 ? descriptorLimit - kReservedDescriptors
                                 : descriptorLimit / 2;
  const std::uint64_t cap = configured == 0 ? room : std::min<std::uint64_t>(configured, room);
  return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 1));
}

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
    cap_ = connectionCap(options_.maxConnections, descriptorLimit());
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
    if (parked_) closeAbruptly(*parked_);
    parked_.reset();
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
  bool atCapLocked() const { return openConnections_ >= cap_; }

  // Requires mutex_ and an open acceptor. At most one accept is pending at a time. At the cap it
  // accepts only when a connection that is still waiting for its request can make room.
  void acceptLocked() {
    if (atCapLocked() && waiting_.empty()) {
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
      if (atCapLocked()) {
        if (waiting_.empty()) {
          // The connection that was to make room got its request meanwhile: this one waits for
          // a slot, as it would have in the listen queue.
          parked_.emplace(std::move(socket));
          waitingForSlot_ = true;
          return;
        }
        evictOldestWaitingLocked();
      }
      serveLocked(std::move(socket));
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

  // Requires mutex_.
  void serveLocked(tcp::socket socket) {
    ++openConnections_;
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->place = waiting_.insert(waiting_.end(), connection);
    connection->waiting = true;
    auto executor = connection->socket.get_executor();
    asio::co_spawn(executor, serve(shared_from_this(), std::move(connection)), asio::detached);
  }

  // Requires mutex_. The oldest connection without a complete request is closed on its strand; its
  // slot comes back when its coroutine ends. A request that completes first keeps it open.
  void evictOldestWaitingLocked() {
    auto victim = std::move(waiting_.front());
    waiting_.pop_front();
    victim->waiting = false;
    asio::post(victim->socket.get_executor(), [victim] {
      if (!victim->requestComplete) closeAbruptly(victim->socket);
    });
  }

  void stopWaiting(Connection& connection) {
    std::lock_guard lock(mutex_);
    stopWaitingLocked(connection);
  }

  void stopWaitingLocked(Connection& connection) {
    if (!connection.waiting) return;
    waiting_.erase(connection.place);
    connection.waiting = false;
  }

  void connectionClosed(Connection& connection) {
    std::lock_guard lock(mutex_);
    stopWaitingLocked(connection);
    --openConnections_;
    if (waitingForSlot_ && acceptor_.is_open()) {
      waitingForSlot_ = false;
      if (parked_) {
        serveLocked(std::move(*parked_));
        parked_.reset();
      }
      acceptLocked();
    }
  }

  // Gives the slot back however the connection's coroutine ends (also when it is destroyed
  // unfinished with its io_context).
  struct Slot {
    std::shared_ptr<Core> core;
    std::shared_ptr<Connection> connection;
    ~Slot() { core->connectionClosed(*connection); }
  };

  // Reads until the request is complete; nothing when the connection ended first (peer finished,
  // error, deadline or byte cap), in which case the socket is closed.
  static Task<std::optional<HTTPRequest>> readRequest(Connection& connection) {
    HTTPRequestParser parser;
    // Left unfilled: recv writes what it gives. Most requests fit the first, small buffer; one
    // that fills it reads on with the full chunk size (freeing 64 KiB blocks per connection costs
    // the allocator more than the small reads do).
    std::size_t capacity = kFirstReadBytes;
    auto chunk = std::make_unique_for_overwrite<char[]>(capacity);
    for (;;) {
      error_code ec;
      const std::size_t count = co_await connection.socket.async_read_some(
          asio::buffer(chunk.get(), capacity), asio::redirect_error(asio::use_awaitable, ec));
      // The deadline may have closed the socket while these bytes were on their way.
      if (!connection.socket.is_open()) co_return std::nullopt;
      if (count > 0) {
        auto parsed = parser.append(std::string_view(chunk.get(), count));
        if (parsed.complete()) co_return std::move(parsed.request);
      }
      if (count == capacity && capacity < kReadChunkBytes) {
        capacity = kReadChunkBytes;
        chunk = std::make_unique_for_overwrite<char[]>(capacity);
      }
      if (ec || parser.size() > kMaxRequestBytes) {
        closeAbruptly(connection.socket);
        co_return std::nullopt;
      }
    }
  }

  static Task<void> serve(std::shared_ptr<Core> core, std::shared_ptr<Connection> connection) {
    const Slot slot{core, connection};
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
    core->stopWaiting(*connection);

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
  std::size_t cap_ = 0;  // connectionCap(), fixed at start()
  std::size_t openConnections_ = 0;
  // Open connections without a complete request yet, oldest first.
  std::list<std::shared_ptr<Connection>> waiting_;
  // Accepted while a slot was expected to free up, but none did; served when one does.
  std::optional<tcp::socket> parked_;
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
