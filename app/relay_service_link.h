#pragma once
// RelayServiceLink: the controller's relay link over the relay service. The identity lives in
// relay.json (RelayIdentityStore), names are registered at the relay the settings point at
// (relayURL, relayDomain, relayCAFile, read at every use) within the 60 s limit, and each tunnel
// is a RelayClient that serves requests with the handler it is given.
//
// Thread-safety: load, save and publicURL from any thread; registerName and the tunnels on the
// controller's strand.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/relay_link.h"

namespace zulmo {

class Settings;

class RelayServiceLink : public RelayLink {
 public:
  // `file` is relay.json; `network` runs the relay's connections.
  RelayServiceLink(boost::asio::any_io_executor network, std::shared_ptr<Settings> settings,
                   std::filesystem::path file);

  std::optional<RelayIdentity> load() override;
  std::error_code save(const RelayIdentity& identity) override;
  // Throws std::runtime_error with a sentence for the user when the relay's address in the
  // settings is wrong, the relay cannot be reached in time, or its answer holds no identity.
  Task<RelayIdentity> registerName() override;
  std::shared_ptr<RelayTunnel> makeClient(RequestHandler handler,
                                          ConnectionCallback onConnection) override;
  std::string publicURL(const RelayIdentity& identity) override;

  // The relay the settings name now; throws std::runtime_error with the sentence when they name
  // none that can be used.
  static RelayEndpoint endpoint(const Settings& settings);

 private:
  boost::asio::any_io_executor network_;
  std::shared_ptr<Settings> settings_;
  std::filesystem::path file_;
};

}  // namespace zulmo
