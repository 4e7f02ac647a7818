#pragma once
// PublicAddress: the controller's side of the relay. It keeps the identity of relay.json (whether
// the address is on included), registers a name, and holds the tunnel through which the public
// address reaches this computer's service while the server runs. Its results are fields of the
// controller (relayIdentity, relayState, lastError); the controller forwards to it.
//
// Threading: the controller's strand; relay.json is written on the stores lane. The tunnel's
// reports are posted to the strand and dropped once the controller (`owner`) is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "app/controller_links.h"
#include "mcpkit/core/task.h"

namespace zulmo {

class MCPService;
class RelayLink;
class RelayTunnel;
class RouteHandler;

class PublicAddress {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // `service` gives the running server's service (null while stopped); `routes` serves the
  // OAuth paths that come through the tunnel (null: none); `settle` is called after relayState
  // changed. Reads relay.json into relayIdentity.
  PublicAddress(ControllerLinks links, std::shared_ptr<RelayLink> relay,
                std::shared_ptr<RouteHandler> routes,
                std::function<std::shared_ptr<MCPService>()> service, std::function<void()> settle,
                Strand strand, std::weak_ptr<const void> owner);
  ~PublicAddress();
  PublicAddress(const PublicAddress&) = delete;
  PublicAddress& operator=(const PublicAddress&) = delete;

  // The identity's public address whenever an identity exists.
  std::optional<std::string> address() const;
  // The public address while the tunnel is up.
  std::optional<std::string> connectedAddress() const;
  bool tunnelUp() const;

  // Opens the tunnel when the address is on and the server runs; nothing while one is open.
  void connect();
  // Closes the tunnel, if one is open.
  Task<void> disconnect();

  // See ServerController: setRelayEnabled, getPublicAddress, getNewName.
  Task<void> setEnabled(bool on);
  Task<void> get();
  Task<void> newName();

 private:
  // Registers a new relay name and saves it; false (with lastError) on failure.
  Task<bool> registerIdentity();
  void setState(RelayState state);

  ControllerLinks links_;
  std::shared_ptr<RelayLink> relay_;
  std::shared_ptr<RouteHandler> routes_;
  std::function<std::shared_ptr<MCPService>()> service_;
  std::function<void()> settle_;
  Strand strand_;
  std::weak_ptr<const void> owner_;
  std::shared_ptr<RelayTunnel> tunnel_;
};

}  // namespace zulmo
