#include "mcpkit/server/http_listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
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
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mcpkit/server/http_request_parser.h"
#include "mcpkit/server/json_rpc.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/server/route_handler.h"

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
  if (socket.available(ec) == 0 && !ec) {
    socket.close(ec);  // nothing unread: a plain close sends the FIN
    return;
  }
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
  Core(std::shared_ptr<MCPService> service, std::shared_ptr<RouteHandler> routes,
       asio::any_io_executor executor, HTTPListenerOptions options)
      : service_(std::move(service)),
        routes_(std::move(routes)),
        executor_(std::move(executor)),
        options_(options),
        v4_(executor_),
        v6_(executor_) {}

  void start(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (v4_.acceptor.is_open()) return;
    service_->start();
    cap_ = connectionCap(options_.maxConnections, descriptorLimit());

    // Port 0: the port the system picks for 127.0.0.1 may be taken on ::1; try again a few times.
    error_code ec;
    std::string where;
    for (int attempt = 0; attempt < (port == 0 ? kFreePortAttempts : 1); ++attempt) {
      closeAcceptorsLocked();
      where = "127.0.0.1:" + std::to_string(port);
      ec = listenOn(v4_.acceptor, tcp::endpoint(asio::ip::address_v4::loopback(), port));
      if (ec) break;
      const std::uint16_t bound = v4_.acceptor.local_endpoint(ec).port();
      if (ec) break;
      where = "[::1]:" + std::to_string(bound);
      ec = listenOn(v6_.acceptor, tcp::endpoint(asio::ip::address_v6::loopback(), bound));
      if (ec && ipv6LoopbackUnavailable(ec)) {
        // IPv6 turned off: no ::1 for anyone else to take either.
        error_code ignored;
        v6_.acceptor.close(ignored);
        ec = {};
      }
      if (!ec) {
        port_ = bound;
        break;
      }
      if (ec != asio::error::address_in_use) break;
    }
    if (ec) {
      closeAcceptorsLocked();
      port_ = 0;
      throw std::system_error(std::error_code(ec), "Cannot listen on " + where);
    }
    acceptLocked(v4_);
    if (v6_.acceptor.is_open()) acceptLocked(v6_);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closeAcceptorsLocked();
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
  static constexpr int kFreePortAttempts = 32;

  // One listening socket (127.0.0.1 or ::1) and its accept state; under mutex_.
  struct Acceptor {
    explicit Acceptor(const asio::any_io_executor& executor)
        : acceptor(executor), retryTimer(executor) {}
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    // Accepted while a slot was expected to free up, but none did; served when one does.
    std::optional<tcp::socket> parked;
    bool waitingForSlot = false;
  };

  static error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  // No IPv6 in the kernel, or ::1 not configured on the loopback interface.
  static bool ipv6LoopbackUnavailable(const error_code& ec) {
    const std::error_code code(ec);
    return code == std::errc::address_family_not_supported ||
           code == std::errc::address_not_available || code == std::errc::protocol_not_supported;
  }

  // Requires mutex_.
  void closeAcceptorsLocked() {
    for (Acceptor* side : {&v4_, &v6_}) {
      error_code ignored;
      side->acceptor.close(ignored);  // a pending accept completes with operation_aborted
      side->retryTimer.cancel();
      if (side->parked) closeAbruptly(*side->parked);
      side->parked.reset();
      side->waitingForSlot = false;
    }
  }

  bool atCapLocked() const { return openConnections_ >= cap_; }

  // Requires mutex_ and an open acceptor. At most one accept is pending at a time. At the cap it
  // accepts only when a connection that is still waiting for its request can make room.
  void acceptLocked(Acceptor& side) {
    if (atCapLocked() && waiting_.empty()) {
      side.waitingForSlot = true;
      return;
    }
    side.acceptor.async_accept(
        asio::any_io_executor(asio::make_strand(executor_)),
        [self = shared_from_this(), &side](error_code ec, tcp::socket socket) {
          self->onAccept(side, ec, std::move(socket));
        });
  }

  void onAccept(Acceptor& side, error_code ec, tcp::socket socket) {
    std::lock_guard lock(mutex_);
    if (!side.acceptor.is_open()) {
      if (!ec) closeAbruptly(socket);  // accepted just as the listener stopped
      return;
    }
    if (!ec) {
      if (atCapLocked()) {
        if (waiting_.empty()) {
          // The connection that was to make room got its request meanwhile: this one waits for
          // a slot, as it would have in the listen queue.
          side.parked.emplace(std::move(socket));
          side.waitingForSlot = true;
          return;
        }
        evictOldestWaitingLocked();
      }
      serveLocked(std::move(socket));
      acceptLocked(side);
    } else if (ec == asio::error::connection_aborted) {
      acceptLocked(side);  // the peer gave up while queued; nothing wrong here
    } else {
      // EMFILE, ENFILE, ENOBUFS: retrying at once would spin while nothing frees up.
      side.retryTimer.expires_after(options_.acceptRetryDelay);
      side.retryTimer.async_wait([self = shared_from_this(), &side](error_code waitError) {
        std::lock_guard relock(self->mutex_);
        if (!waitError && side.acceptor.is_open()) self->acceptLocked(side);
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
    for (Acceptor* side : {&v4_, &v6_}) {
      if (!side->waitingForSlot || !side->acceptor.is_open()) continue;
      if (side->parked) {
        if (atCapLocked()) continue;  // the other side's parked connection took the slot
        serveLocked(std::move(*side->parked));
        side->parked.reset();
      }
      side->waitingForSlot = false;
      acceptLocked(*side);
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
    const bool routed = core->routes_ && request->path && core->routes_->handles(*request->path);
    if (request->path == kEndpointPath || routed) {
      try {
        // Not one conditional expression: g++ 12 evaluates both co_await operands of one.
        if (routed) {
          response = co_await core->routes_->handle(std::move(*request));
        } else {
          response = co_await core->service_->handle(std::move(*request));
        }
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

    const auto bytes = serializeHTTPResponseParts(*response);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(bytes.head),
                                                    asio::buffer(bytes.body)};
    error_code ec;  // a client that went away is no concern of ours
    co_await asio::async_write(connection->socket, buffers,
                               asio::redirect_error(asio::use_awaitable, ec));
    closeAfterResponse(connection->socket);
  }

  const std::shared_ptr<MCPService> service_;
  const std::shared_ptr<RouteHandler> routes_;
  const asio::any_io_executor executor_;
  const HTTPListenerOptions options_;

  mutable std::mutex mutex_;  // guards everything below
  Acceptor v4_;               // 127.0.0.1
  Acceptor v6_;  // ::1 at the same port, so no one else can take it; closed when IPv6 is off
  std::uint16_t port_ = 0;
  std::size_t cap_ = 0;  // connectionCap(), fixed at start()
  std::size_t openConnections_ = 0;
  // Open connections without a complete request yet, oldest first.
  std::list<std::shared_ptr<Connection>> waiting_;
};

HTTPListener::HTTPListener(std::shared_ptr<MCPService> service,
                           boost::asio::any_io_executor executor, HTTPListenerOptions options,
                           std::shared_ptr<RouteHandler> routes)
    : core_(std::make_shared<Core>(std::move(service), std::move(routes), std::move(executor),
                                   options)) {}

HTTPListener::~HTTPListener() { core_->close(); }

void HTTPListener::start(std::uint16_t port) { core_->start(port); }

void HTTPListener::stop() { core_->stop(); }

std::uint16_t HTTPListener::port() const { return core_->port(); }

}  // namespace zulmo
