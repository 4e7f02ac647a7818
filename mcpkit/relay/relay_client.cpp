/*
 * Keeps a tunnel to the relay and serves what comes through it. connect() and disconnect() post to
 * the strand, where all client state lives; connect() spawns run(), which loops over serve() and a
 * back-off wait. serve() opens a connection, pings it, then reads frames and spawns respond() for
 * each parsed request on a strand of its own. generation_ marks the current loop: connect(),
 * disconnect() and a takeover each bump it, and every step after an await compares it to its own
 * number, so a superseded loop ends at its next check. socket_ lets disconnect() close the
 * connection being served.
 */
#include "mcpkit/relay/relay_client.h"

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/relay/relay_frame.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;

// The default wait. A cancelled wait's error lands in `cancelled` instead of being thrown, so
// cancel() simply makes wait() return early and run() then rechecks the generation.
class SteadyBackoffTimer : public RelayBackoffTimer {
 public:
  explicit SteadyBackoffTimer(asio::any_io_executor strand) : timer_(strand) {}

  Task<void> wait(std::chrono::milliseconds delay) override {
    timer_.expires_after(delay);
    boost::system::error_code cancelled;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace

std::shared_ptr<RelayClient> RelayClient::create(asio::any_io_executor executor, Handler handle,
                                                 ConnectedCallback onConnected, Options options) {
  // Plain new because the constructor is private, which std::make_shared cannot reach.
  return std::shared_ptr<RelayClient>(
      new RelayClient(executor, std::move(handle), std::move(onConnected), std::move(options)));
}

RelayClient::RelayClient(asio::any_io_executor executor, Handler handle,
                         ConnectedCallback onConnected, Options options)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      handle_(std::move(handle)),
      onConnected_(std::move(onConnected)),
      onTaken_(std::move(options.onTaken)),
      connector_(options.connector ? options.connector : makeWebSocketTunnelConnector()),
      timer_(options.makeTimer ? options.makeTimer(strand_)
                               : std::make_unique<SteadyBackoffTimer>(strand_)) {}

void RelayClient::connect(std::string name, std::string secret, RelayEndpoint endpoint) {
  // Work is posted with a strong reference, so every state change happens on the strand, in the
  // order the calls were made.
  asio::post(strand_, [self = shared_from_this(), name = std::move(name),
                       secret = std::move(secret), endpoint = std::move(endpoint)]() mutable {
    // A second connect() while a loop runs is ignored entirely, including its name, secret and
    // endpoint.
    if (self->running_) return;
    self->running_ = true;
    self->name_ = std::move(name);
    self->secret_ = std::move(secret);
    self->endpoint_ = std::move(endpoint);
    // Each loop gets a fresh number. For example connect() gives 1, disconnect() makes it 2, and a
    // new connect() makes it 3; loop 1, waking from its wait, sees 3 and ends.
    asio::co_spawn(self->strand_, run(self, ++self->generation_), asio::detached);
  });
}

// Bumping the generation stops the loop; cancel() ends a pending back-off wait at once, and
// closing socket_ makes serve()'s pending receive end with an error.
void RelayClient::disconnect() {
  asio::post(strand_, [self = shared_from_this()] {
    self->running_ = false;
    ++self->generation_;
    self->timer_->cancel();
    if (self->socket_) {
      self->socket_->close();
      self->socket_.reset();
    }
  });
}

void RelayClient::report(bool connected) {
  if (onConnected_) onConnected_(connected);
}

// The strong reference lives only inside the block, so while the loop waits the client can be
// destroyed; the next lock() then fails and the loop ends.
Task<void> RelayClient::run(std::weak_ptr<RelayClient> weak, std::uint64_t generation) {
  for (;;) {
    std::shared_ptr<RelayBackoffTimer> timer;
    std::chrono::milliseconds delay{};
    {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) co_return;
      // Ends normally or with an error; neither is reported beyond onConnected.
      co_await self->serve(generation);
      if (self->generation_ != generation) co_return;
      delay = self->backoff_;
      // The wait used is the value before doubling: 1000, 2000, 4000 … 32000 ms, then 64000 is
      // capped to 60000. serve() resets backoff_ to 1000 after a pong or any message, so a
      // connection that worked waits 1 s before the next attempt.
      self->backoff_ = std::min(self->backoff_ * 2, kMaxBackoff);
      // The timer is shared, so it outlives the client during the wait below.
      timer = self->timer_;
    }
    co_await timer->wait(delay);
  }
}

Task<void> RelayClient::serve(std::uint64_t generation) {
  // A failed open counts as a failed attempt: report false and let run() back off.
  auto opened = co_await connector_->open(strand_, endpoint_, name_, secret_);
  if (opened.error) {
    report(false);
    co_return;
  }
  auto connection = std::move(opened.connection);
  if (generation_ != generation) {  // disconnect() came while connecting
    connection->close();
    report(false);
    co_return;
  }
  // Published so disconnect() can close it while receive() is pending.
  socket_ = connection;
  // Clears socket_ only when it still points to this connection, so a newer connection is never
  // forgotten.
  const auto ended = [&] {
    connection->close();
    if (socket_ == connection) socket_.reset();
    report(false);
  };

  // The connection counts as up only once the pong arrives; only then is the back-off reset.
  if (auto error = co_await connection->ping(); error || generation_ != generation) {
    ended();
    co_return;
  }
  report(true);
  backoff_ = kFirstBackoff;

  // Shared with every respond() coroutine; atomic because those run on other strands.
  auto inFlight = std::make_shared<std::atomic<std::size_t>>(0);
  // Whatever the frame says, a request through this tunnel came to this name's public address.
  const auto origin = endpoint_.publicOrigin(name_);
  for (;;) {
    if (generation_ != generation) {
      ended();
      co_return;
    }
    auto message = co_await connection->receive();
    // The takeover ends the loop without onConnected(false): running_ goes false and the
    // generation bump makes run() return at its check after serve().
    if (message.error && message.closeCode == kReplacedCloseCode && generation_ == generation) {
      // Another computer with this identity connected: stop here rather than take the name back.
      connection->close();
      if (socket_ == connection) socket_.reset();
      running_ = false;
      ++generation_;
      if (onTaken_) onTaken_();
      co_return;
    }
    if (message.error || generation_ != generation) {
      ended();
      co_return;
    }
    // Any received message, even one skipped below, resets the wait.
    backoff_ = kFirstBackoff;
    // Binary messages and frames that do not parse are dropped without a reply.
    if (!message.text) continue;
    auto frame = parseRelayRequestFrame(message.data);
    if (!frame) continue;
    // Closing the tunnel lets run() reconnect; since backoff_ was just reset, that happens after 1
    // s.
    if (inFlight->load() >= kMaxInFlight) {  // a flood: start over with a fresh tunnel
      ended();
      co_return;
    }
    ++*inFlight;
    frame->request.publicOrigin = origin;
    // Answered on a strand of its own, so a slow tool call holds up neither receiving nor others.
    asio::co_spawn(asio::make_strand(executor_),
                   respond(shared_from_this(), connection, inFlight, std::move(frame->id),
                           std::move(frame->request)),
                   asio::detached);
  }
}

// Holding `self` keeps the client and its handler alive until the reply is sent. A handler that
// throws yields no reply; the counter is decremented in both cases, before sending.
Task<void> RelayClient::respond(std::shared_ptr<RelayClient> self,
                                std::shared_ptr<TunnelConnection> connection,
                                std::shared_ptr<std::atomic<std::size_t>> inFlight, std::string id,
                                HTTPRequest request) {
  std::optional<HTTPResponse> response;
  try {
    response = co_await self->handle_(std::move(request));
  } catch (const std::exception&) {
    // The handler answers every request itself; should it fail, the relay times the request out.
  }
  --*inFlight;
  if (response) connection->sendText(relayReplyFrame(id, *response));
}

}  // namespace zulmo
