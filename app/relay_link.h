#pragma once
// RelayLink: what the controller needs of the relay (the identity in relay.json, registering a
// name, the tunnel client). The relay lives behind this interface so the controller can be tested
// without one: RelayServiceLink (app/relay_service_link.h) is the real link, NullRelayLink the
// link of a controller that has none.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/controller_state.h"
#include "mcpkit/core/task.h"
#include "mcpkit/relay/relay_identity_store.h"
#include "mcpkit/server/http_message.h"

namespace zulmo {

// What a tunnel reports: up or down, or taken (down for good: another computer has the name).
struct TunnelReport {
  TunnelReport(bool isUp)
      : up(isUp) {}  // NOLINT(google-explicit-constructor): reports read as bools
  static TunnelReport takenElsewhere() {
    TunnelReport report(false);
    report.taken = true;
    return report;
  }
  bool up = false;
  bool taken = false;
};

// One tunnel. connect() returns once the loop was started; the tunnel keeps trying on its own and
// reports through the callback it was made with. connect() throws an exception whose what() is
// shown to the user when the relay cannot even be tried (its address in the settings is wrong).
// Used on the controller's strand.
class RelayTunnel {
 public:
  virtual ~RelayTunnel() = default;
  virtual Task<void> connect(std::string name, std::string secret) = 0;
  virtual Task<void> disconnect() = 0;
};

class RelayLink {
 public:
  using RequestHandler = std::function<Task<HTTPResponse>(HTTPRequest)>;
  // Up when the tunnel is up, down when it dropped, taken when another computer took the name;
  // called from any thread.
  using ConnectionCallback = std::function<void(TunnelReport)>;

  virtual ~RelayLink() = default;
  // relay.json, or nothing when there is none or it cannot be read.
  virtual std::optional<RelayIdentity> load() = 0;
  virtual std::error_code save(const RelayIdentity& identity) = 0;
  // A new name from the relay service. Throws an exception whose what() is shown to the user.
  virtual Task<RelayIdentity> registerName() = 0;
  virtual std::shared_ptr<RelayTunnel> makeClient(RequestHandler handler,
                                                  ConnectionCallback onConnection) = 0;
  // The identity's public address at the relay the settings name now.
  virtual std::string publicURL(const RelayIdentity& identity) = 0;
};

// No relay: no identity, and getting one fails with a plain sentence.
class NullRelayLink : public RelayLink {
 public:
  static constexpr const char* kUnavailable =
      "This Zulmo has no relay service, so it cannot get a public address.";
  std::optional<RelayIdentity> load() override { return std::nullopt; }
  std::error_code save(const RelayIdentity&) override {
    return std::make_error_code(std::errc::not_supported);
  }
  Task<RelayIdentity> registerName() override {
    throw std::runtime_error(kUnavailable);
    co_return RelayIdentity{};
  }
  std::shared_ptr<RelayTunnel> makeClient(RequestHandler, ConnectionCallback) override {
    return nullptr;
  }
  std::string publicURL(const RelayIdentity& identity) override {
    return "https://" + identity.name + "." + std::string(RelayEndpoint::kDefaultPublicDomain) +
           "/mcp";
  }
};

}  // namespace zulmo
