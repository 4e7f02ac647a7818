// The one place the WebSocket side of Boost.Beast is compiled (slow to build: keep it here).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "mcpkit/relay/relay_connect.h"
#include "mcpkit/relay/relay_frame.h"
#include "mcpkit/relay/relay_tls.h"
#include "mcpkit/relay/tunnel_connection.h"

namespace zulmo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::redirect_error;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// Bounds TCP connect, TLS handshake and WebSocket upgrade together: open() computes one deadline
// from it and gives the same deadline to each step, so the whole open() stays within 60 s.
constexpr auto kOpenLimit = std::chrono::seconds(60);
// How long ping() waits for pongs_ to change, counted from after its ping was written or from when
// it found another write under way.
constexpr auto kPongLimit = std::chrono::seconds(60);
// Used as the WebSocket handshake_timeout once open() succeeds, which bounds the closing handshake
// that async_close performs in writeLoop.
constexpr auto kCloseLimit = std::chrono::seconds(5);
// The relay refuses bodies over 1 MiB; JSON escaping can grow a frame past that, not past this.
constexpr std::size_t kMaxMessageBytes = std::size_t{8} * 1024 * 1024;
// Replies waiting to go out; a relay that never reads them must not grow the process without end.
constexpr std::size_t kMaxQueuedBytes = std::size_t{64} * 1024 * 1024;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TLSSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Letters, digits and "-._~" as they are, anything else percent-encoded: a name is one path
// segment whatever the relay handed out.
std::string pathSegment(const std::string& text) {
  // Each byte outside the allowed set becomes three characters, so "a/b" gives "a%2Fb" and a name
  // can never add a path level.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Taking each byte as unsigned char keeps std::isalnum's argument in its defined range for
    // bytes above 127.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low nibble, both upper-case hex digits.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Rejects control bytes (below 0x20, which includes tab, CR and LF, and DEL) so the secret cannot
// break the header line it is sent in; an empty string passes.
bool validFieldValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Lost peers show up even though the tunnel itself sends nothing after its one ping. Replies go
// out at once: a small frame held back by Nagle waits for the peer's delayed ACK.
void tuneSocket(asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  // Errors are ignored throughout: each option only tunes the socket, and the tunnel works without
  // it.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // With these values a peer that stops answering is noticed after 60 s of silence plus 3
  // unanswered probes 20 s apart, about 120 s in all.
  const int idle = 60, interval = 20, count = 3;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Reads run in one detached readLoop that fills inbox_ and wakes receive() by cancelling
// messageSignal_; writes go through one writeLoop at a time. The two timers are used as signals: a
// waiter is woken by cancel(), and only ping()'s wait also has a real expiry.
template <class Socket>
class WebSocketTunnel : public TunnelConnection,
                        public std::enable_shared_from_this<WebSocketTunnel<Socket>> {
 public:
  // socket_ is built from tls_.get(), which works because tls_ is declared and so initialised
  // first; for PlainSocket tls is null and never read.
  WebSocketTunnel(asio::any_io_executor strand, std::unique_ptr<asio::ssl::context> tls)
      : strand_(strand),
        tls_(std::move(tls)),
        socket_(makeSocket(strand, tls_.get())),
        pongSignal_(strand),
        messageSignal_(strand) {}

  // Connects, checks the host and runs the TLS handshake (TLS only), upgrades to "/tunnel/" plus
  // the encoded name, then sets timeouts and the control callback and starts readLoop. Any failure
  // returns its code before the read loop starts; success returns an empty error_code.
  Task<std::error_code> open(const RelayEndpoint& endpoint, const std::string& name,
                             const std::string& secret, const std::string& features) {
    const auto deadline = Clock::now() + kOpenLimit;
    boost::system::error_code error;
    auto& lowest = beast::get_lowest_layer(socket_);

    auto connecting = connectToRelay(lowest, endpoint, deadline);
    if (const auto failure = co_await std::move(connecting)) co_return failure->code;
    tuneSocket(lowest.socket());

    if constexpr (std::is_same_v<Socket, TLSSocket>) {
      try {
        // Throws std::system_error on a mismatch; the catch turns it into a returned code.
        verifyRelayHost(socket_.next_layer(), endpoint.host);
      } catch (const std::system_error& failure) {
        co_return failure.code();
      }
      lowest.expires_at(deadline);
      co_await socket_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                    redirect_error(use_awaitable, error));
      if (error) co_return std::error_code(error);
    }

    // The decorator adds headers to the upgrade request and captures secret and features by value;
    // the features header is sent only when features is non-empty.
    socket_.set_option(websocket::stream_base::decorator([secret, features](
                                                             websocket::request_type& request) {
      request.set("X-Relay-Secret", secret);
      if (!features.empty()) {
        request.set(beast::string_view(kRelayFeaturesHeader.data(), kRelayFeaturesHeader.size()),
                    features);
      }
    }));
    // A larger incoming message fails async_read, which ends the tunnel through readLoop's error
    // path.
    socket_.read_message_max(kMaxMessageBytes);
    lowest.expires_at(deadline);
    co_await socket_.async_handshake(endpoint.hostField(), "/tunnel/" + pathSegment(name),
                                     redirect_error(use_awaitable, error));
    if (error) co_return std::error_code(error);

    // From here on the WebSocket keeps its own time: no idle limit (the tunnel may be quiet for
    // hours), a bounded closing handshake.
    lowest.expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kCloseLimit;
    timeouts.idle_timeout = websocket::stream_base::none();
    // No automatic pings: liveness comes from ping() and from TCP keepalive.
    timeouts.keep_alive_pings = false;
    socket_.set_option(timeouts);
    // Called for each control frame read. A pong raises pongs_ and wakes ping(); a close frame
    // records the peer's close code for receive()'s final Message.
    socket_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) {
        ++pongs_;
        pongSignal_.cancel();
      } else if (kind == websocket::frame_type::close) {
        // The peer is done: say so now, while Beast finishes the closing handshake, rather than
        // when the relay finally drops TCP.
        closeCode_ = socket_.reason().code;
        endReading(std::make_error_code(std::errc::connection_reset));
      }
    });
    // The loop holds a shared_ptr, so the tunnel stays alive while a read is pending.
    asio::co_spawn(strand_, readLoop(this->shared_from_this()), asio::detached);
    co_return std::error_code();
  }

  // Sends a ping only when no other write is out and no close was requested (one write at a time);
  // otherwise it just waits. Example: pongs_ is 5 on entry, a pong raises it to 6 and cancels the
  // timer, and the call returns success; an error with no pong returns readError_; 60 s with
  // neither returns timed_out.
  Task<std::error_code> ping() override {
    const auto before = pongs_;
    if (!writing_ && !closeRequested_) {
      writing_ = true;
      boost::system::error_code error;
      co_await socket_.async_ping({}, redirect_error(use_awaitable, error));
      // Restarts writeLoop if replies or a close were queued while the ping was out.
      finishWrite();
      if (error) co_return std::error_code(error);
    }
    const auto deadline = Clock::now() + kPongLimit;
    while (pongs_ == before && !readError_) {
      if (Clock::now() >= deadline) co_return std::make_error_code(std::errc::timed_out);
      pongSignal_.expires_at(deadline);
      boost::system::error_code ignored;
      // A cancel from a pong or from endReading ends the wait early; the loop condition is checked
      // again either way.
      co_await pongSignal_.async_wait(redirect_error(use_awaitable, ignored));
    }
    if (pongs_ == before) co_return readError_;
    co_return std::error_code();
  }

  // Messages already queued are handed out before the error; once inbox_ is empty and readError_
  // is set, each call returns a Message carrying readError_ and closeCode_.
  Task<Message> receive() override {
    while (inbox_.empty() && !readError_) {
      // time_point::max means the timer never fires by itself; only the cancel in readLoop or
      // endReading wakes this wait.
      messageSignal_.expires_at(Clock::time_point::max());
      boost::system::error_code ignored;
      co_await messageSignal_.async_wait(redirect_error(use_awaitable, ignored));
    }
    if (inbox_.empty()) co_return Message{readError_, false, {}, closeCode_};
    auto message = std::move(inbox_.front());
    inbox_.pop_front();
    co_return message;
  }

  void sendText(std::string text) override {
    // Posts onto strand_, so outbox_, queuedBytes_ and the flags change only there.
    asio::post(strand_, [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->closeRequested_) return;
      // Example: with 63 MiB queued, a 2 MiB reply would pass 64 MiB, so the queue is dropped,
      // users see no_buffer_space and the connection is closed rather than grown.
      if (self->queuedBytes_ + text.size() > kMaxQueuedBytes) {
        self->outbox_.clear();
        self->queuedBytes_ = 0;
        self->endReading(std::make_error_code(std::errc::no_buffer_space));
        self->closeRequested_ = true;
        // With outbox_ empty, writeLoop goes straight to the closing handshake.
        self->startWriting();
        return;
      }
      self->queuedBytes_ += text.size();
      self->outbox_.push_back(std::move(text));
      self->startWriting();
    });
  }

  // A second call does nothing; the close itself happens in writeLoop after queued replies are
  // written.
  void close() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      if (self->closeRequested_) return;
      self->closeRequested_ = true;
      self->startWriting();
    });
  }

 private:
  static Socket makeSocket(asio::any_io_executor strand, asio::ssl::context* tls) {
    if constexpr (std::is_same_v<Socket, TLSSocket>) {
      // tls must be non-null here.
      return Socket(strand, *tls);
    } else {
      return Socket(strand);
    }
  }

  // Beast allows one write (message, ping or close) at a time: everything goes out through here.
  // writing_ is set before the loop is spawned: a spawned coroutine starts later, and a second
  // loop must not start meanwhile.
  void startWriting() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(strand_, writeLoop(this->shared_from_this()), asio::detached);
  }

  // Sends outbox_ in order, one message per write; after a write error the rest is discarded.
  // queuedBytes_ drops when a message leaves the queue, before its write completes.
  static Task<void> writeLoop(std::shared_ptr<WebSocketTunnel> self) {
    boost::system::error_code error;
    while (!self->outbox_.empty() && !self->writeFailed_) {
      auto text = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      self->queuedBytes_ -= text.size();
      self->socket_.text(true);
      co_await self->socket_.async_write(asio::buffer(text), redirect_error(use_awaitable, error));
      if (error) self->writeFailed_ = true;
    }
    self->outbox_.clear();
    self->queuedBytes_ = 0;
    // closed_ makes the close handshake and socket close happen at most once.
    if (self->closeRequested_ && !self->closed_) {
      self->closed_ = true;
      if (self->socket_.is_open()) {
        co_await self->socket_.async_close(websocket::close_code::going_away,
                                           redirect_error(use_awaitable, error));
      }
      boost::system::error_code ignored;
      // Closing the TCP socket, whether or not async_close succeeded, also ends readLoop's pending
      // read, so the loop releases its hold on the tunnel.
      beast::get_lowest_layer(self->socket_).socket().close(ignored);
    }
    self->finishWrite();
  }

  // The first error ends the connection for its users; later ones change nothing.
  void endReading(std::error_code error) {
    // Example: a close frame sets connection_reset here, and the read error that follows leaves it
    // unchanged.
    if (!readError_) readError_ = error;
    pongSignal_.cancel();
    messageSignal_.cancel();
  }

  void finishWrite() {
    writing_ = false;
    // The two conditions match writeLoop's loop and close checks, so work queued during a write is
    // never left behind with writing_ false.
    if ((!outbox_.empty() && !writeFailed_) || (closeRequested_ && !closed_)) startWriting();
  }

  static Task<void> readLoop(std::shared_ptr<WebSocketTunnel> self) {
    for (;;) {
      // A fresh buffer per message: its contents are copied into the Message string.
      beast::flat_buffer buffer;
      boost::system::error_code error;
      co_await self->socket_.async_read(buffer, redirect_error(use_awaitable, error));
      if (error) {
        // error::closed (the closing handshake finished) is reported as connection_reset, the same
        // code the control callback sets, so users see one code when the peer closes.
        self->endReading(error == websocket::error::closed
                             ? std::make_error_code(std::errc::connection_reset)
                             : std::error_code(error));
        co_return;
      }
      if (self->readError_) continue;  // ended already (a close frame): nothing more is handed on
      self->inbox_.push_back(
          Message{{}, self->socket_.got_text(), beast::buffers_to_string(buffer.data())});
      self->messageSignal_.cancel();
    }
  }

  asio::any_io_executor strand_;
  std::unique_ptr<asio::ssl::context> tls_;  // before socket_, which refers to it
  Socket socket_;
  asio::steady_timer pongSignal_;     // cancelled when a pong or an error arrives
  asio::steady_timer messageSignal_;  // cancelled when a message or an error arrives
  std::deque<Message> inbox_;
  std::deque<std::string> outbox_;
  // Total size of the strings in outbox_, checked against kMaxQueuedBytes in sendText.
  std::size_t queuedBytes_ = 0;
  // Raised per pong; ping() compares its value before and after.
  std::uint64_t pongs_ = 0;
  std::error_code readError_;
  // The peer's close code from its close frame; 0 when none arrived.
  int closeCode_ = 0;
  // True while writeLoop or ping()'s write is out.
  bool writing_ = false;
  bool writeFailed_ = false;
  bool closeRequested_ = false;
  bool closed_ = false;
};

// Checks the secret, builds a TLS context when endpoint.tls is set, then creates and opens a
// tunnel; a failure yields an Opened with a null tunnel and the error.
class WebSocketTunnelConnector : public TunnelConnector {
 public:
  explicit WebSocketTunnelConnector(std::string features) : features_(std::move(features)) {}

  Task<Opened> open(asio::any_io_executor strand, const RelayEndpoint& endpoint,
                    const std::string& name, const std::string& secret) override {
    // An unusable secret fails with invalid_argument before any network use.
    if (!validFieldValue(secret))
      co_return Opened{nullptr, std::make_error_code(std::errc::invalid_argument)};
    if (endpoint.tls) {
      std::unique_ptr<asio::ssl::context> tls;
      std::error_code failed;
      try {
        // The error is kept and returned after the handler, outside the try.
        tls = co_await makeRelayTLSContext(endpoint.caFile);
      } catch (const std::system_error& failure) {
        failed = failure.code();
      }
      if (failed) co_return Opened{nullptr, failed};
      co_return co_await openWith<TLSSocket>(strand, std::move(tls), endpoint, name, secret);
    }
    co_return co_await openWith<PlainSocket>(strand, nullptr, endpoint, name, secret);
  }

 private:
  template <class Socket>
  Task<Opened> openWith(asio::any_io_executor strand, std::unique_ptr<asio::ssl::context> tls,
                        const RelayEndpoint& endpoint, const std::string& name,
                        const std::string& secret) {
    // make_shared is needed because open() calls shared_from_this() to start readLoop.
    auto tunnel = std::make_shared<WebSocketTunnel<Socket>>(strand, std::move(tls));
    if (auto error = co_await tunnel->open(endpoint, name, secret, features_))
      co_return Opened{nullptr, error};
    co_return Opened{tunnel, {}};
  }

  const std::string features_;
};

}  // namespace

// features is sent as the relay features header in each tunnel's upgrade request when non-empty.
std::shared_ptr<TunnelConnector> makeWebSocketTunnelConnector(std::string features) {
  return std::make_shared<WebSocketTunnelConnector>(std::move(features));
}

}  // namespace zulmo
