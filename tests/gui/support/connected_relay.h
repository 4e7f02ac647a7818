#pragma once
// A relay whose tunnel comes up at once, with an enabled identity: the controller then reports
// relayState connected and shares the public address.

#include <memory>

#include "app/relay_link.h"

namespace zulmo::test {

class ConnectedRelay : public RelayLink {
 public:
  static constexpr const char* kPublicURL = "https://calm-otter.zulmo.example/mcp";

  std::optional<RelayIdentity> load() override {
    return RelayIdentity{"calm-otter", "secret", true};
  }
  std::string publicURL(const RelayIdentity&) override { return kPublicURL; }
  std::error_code save(const RelayIdentity&) override { return {}; }
  Task<RelayIdentity> registerName() override { co_return *load(); }
  std::shared_ptr<RelayTunnel> makeClient(RequestHandler, ConnectionCallback up) override {
    return std::make_shared<Client>(std::move(up));
  }

 private:
  struct Client : RelayTunnel {
    explicit Client(ConnectionCallback c) : up(std::move(c)) {}
    Task<void> connect(std::string, std::string) override {
      up(true);
      co_return;
    }
    Task<void> disconnect() override { co_return; }
    ConnectionCallback up;
  };
};

}  // namespace zulmo::test
