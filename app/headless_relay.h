#pragma once
// The relay tunnel of `zulmo --headless` until the server controller owns it: when the stored
// relay identity is enabled, or `--relay` asks for the public address (registering an identity
// on first use, turning a stored one on), the tunnel is opened and the public address printed.
// Failures print one line; the local server goes on either way.

#include <iosfwd>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace zulmo {

class MCPService;
class RelayClient;
class Settings;

class HeadlessRelay {
 public:
  HeadlessRelay(boost::asio::any_io_executor executor, std::shared_ptr<MCPService> service,
                std::shared_ptr<Settings> settings, std::ostream& out, std::ostream& err);
  ~HeadlessRelay();
  HeadlessRelay(const HeadlessRelay&) = delete;
  HeadlessRelay& operator=(const HeadlessRelay&) = delete;

  // Reads relay.json and the relay settings now; the work runs on the executor.
  void start(bool requested);
  // Closes the tunnel, if any. Call before the executor stops.
  void stop();

  struct State;  // shared with the work under way on the executor

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zulmo
