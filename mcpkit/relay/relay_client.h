#pragma once
// RelayClient: keeps one WebSocket tunnel to the relay open and serves the requests that arrive
// through it with the request service's handler (MCPService::handle), sending each response back
// as a reply frame (relay_frame.h). It reconnects by itself until told to stop, waiting 1 s after
// a failed attempt and doubling the wait up to 60 s; a connection that got its pong, and every
// message received, brings the wait back to 1 s. When the relay closes the tunnel because another
// connection took the name (code kReplacedCloseCode), the client stops and says so through
// `onTaken` instead: two computers sharing one identity would otherwise take turns for ever.
//
// A relay that sends requests faster than they are answered (more than kMaxInFlight waiting, or
// replies piling up unread) gets its tunnel closed, and the client connects again.
//
// All state lives on the client's strand. connect() and disconnect() may be called from any thread
// and take effect in the order called. `onConnected` runs on the strand: true when a connection
// is up (after its pong), false when one went down or an attempt failed; move to your own thread
// before touching interface state. Requests are answered concurrently, each on a strand of its
// own, so replies need not follow the order of requests.
//
// Lifetime: made with create(); the reconnect loop holds the client only weakly while it waits,
// but a connection being served keeps it alive: call disconnect() before letting go of it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/relay/tunnel_connection.h"
#include "mcpkit/server/http_message.h"

namespace zulmo {

// The wait between attempts, injectable so that the back-off is seen without sleeping. Used only
// on the client's strand.
class RelayBackoffTimer {
 public:
  virtual ~RelayBackoffTimer() = default;
  // Waits `delay`; ends at once when cancel() is called meanwhile.
  virtual Task<void> wait(std::chrono::milliseconds delay) = 0;
  virtual void cancel() = 0;
};

class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  using Handler = std::function<Task<HTTPResponse>(HTTPRequest)>;
  using ConnectedCallback = std::function<void(bool)>;

  static constexpr std::chrono::milliseconds kFirstBackoff{1000};
  static constexpr std::chrono::milliseconds kMaxBackoff{60000};
  // The relay's close code for a tunnel that a newer connection with the same name replaced.
  static constexpr int kReplacedCloseCode = 4009;
  // Requests answered at once per tunnel.
  static constexpr std::size_t kMaxInFlight = 1024;

  struct Options {
    std::shared_ptr<TunnelConnector> connector;  // default: the real WebSocket connector
    // Made once per client on its strand; default: a steady timer.
    std::function<std::unique_ptr<RelayBackoffTimer>(boost::asio::any_io_executor)> makeTimer;
    // Runs on the strand when another connection took the name; the loop has ended then (no
    // onConnected(false) for that end).
    std::function<void()> onTaken;
  };

  // A stopped client; `executor` runs its strand and the strands that answer requests.
  static std::shared_ptr<RelayClient> create(boost::asio::any_io_executor executor, Handler handle,
                                             ConnectedCallback onConnected, Options options = {});

  // Starts the reconnect loop for this identity and relay; does nothing when one is running.
  void connect(std::string name, std::string secret, RelayEndpoint endpoint);
  // Ends the loop, and closes the current connection with code 1001 and no reason.
  void disconnect();

  // The wait before the next attempt after a failure (for tests; read on the strand).
  std::chrono::milliseconds backoff() const { return backoff_; }
  const boost::asio::any_io_executor& strand() const { return strand_; }

 private:
  RelayClient(boost::asio::any_io_executor executor, Handler handle, ConnectedCallback onConnected,
              Options options);

  static Task<void> run(std::weak_ptr<RelayClient> weak, std::uint64_t generation);
  Task<void> serve(std::uint64_t generation);
  static Task<void> respond(std::shared_ptr<RelayClient> self,
                            std::shared_ptr<TunnelConnection> connection,
                            std::shared_ptr<std::atomic<std::size_t>> inFlight, std::string id,
                            HTTPRequest request);
  void report(bool connected);

  boost::asio::any_io_executor executor_;
  boost::asio::any_io_executor strand_;
  Handler handle_;
  ConnectedCallback onConnected_;
  std::function<void()> onTaken_;
  std::shared_ptr<TunnelConnector> connector_;
  std::shared_ptr<RelayBackoffTimer> timer_;

  // On the strand:
  bool running_ = false;
  std::uint64_t generation_ = 0;  // a new loop per connect(); an old loop sees it changed and ends
  std::string name_;
  std::string secret_;
  RelayEndpoint endpoint_;
  std::shared_ptr<TunnelConnection> socket_;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
};

}  // namespace zulmo
