#pragma once
// The WebSocket that carries the relay tunnel, as RelayClient needs it; the real one
// (websocket_tunnel.cpp) speaks to the relay, tests use fakes.
//
// A connection lives on one strand, the one given to TunnelConnector::open: ping() and receive()
// are awaited from coroutines on that strand, one at a time each. sendText() and close() may be
// called from any thread; they post to the strand.

#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/relay/relay_frame.h"

namespace zulmo {

class TunnelConnection {
 public:
  struct Message {
    std::error_code error;  // set when the connection closed or broke; then nothing else follows
    bool text = false;      // false: a binary message
    std::string data;
    int closeCode = 0;  // with `error`: the code of the peer's close frame, 0 when none came
  };

  virtual ~TunnelConnection() = default;

  // Sends one ping and waits for its pong (at most 60 s); the error when none came.
  virtual Task<std::error_code> ping() = 0;
  // The next message, or the error that ended the connection: the connection ends as soon as the
  // peer's close frame arrives, not when the closing handshake is over.
  virtual Task<Message> receive() = 0;
  // Queues one text message; messages go out whole and in the order queued. Failures are dropped.
  // A queue past its cap (a peer that sends requests faster than it reads replies) ends the
  // connection: receive() then gives an error.
  virtual void sendText(std::string text) = 0;
  // Closes with code 1001 (going away) and no reason, after the messages queued before it; a
  // receive() under way then ends with an error. Later calls do nothing.
  virtual void close() = 0;
};

class TunnelConnector {
 public:
  struct Opened {
    std::shared_ptr<TunnelConnection> connection;  // null when error is set
    std::error_code error;
  };

  virtual ~TunnelConnector() = default;
  // Opens "wss://{relay host}/tunnel/{name}" with the header field X-Relay-Secret, within 60 s;
  // the connection runs on `strand`.
  virtual Task<Opened> open(boost::asio::any_io_executor strand, const RelayEndpoint& endpoint,
                            const std::string& name, const std::string& secret) = 0;
};

// The connector to the real relay (Boost.Beast WebSocket over TLS, or plain for a relay on this
// machine). `features` is what the tunnel's X-Relay-Features says (relay_frame.h); empty: the
// field is left out, as Zulmos before it did.
std::shared_ptr<TunnelConnector> makeWebSocketTunnelConnector(
    std::string features = std::string(kRelayFeatures));

}  // namespace zulmo
