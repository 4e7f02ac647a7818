/*
 * Implements the relay link over RelayIdentityStore and RelayClient. load and save go to the
 * relay.json path given at construction. registerName asks the relay named by the current settings
 * and turns network errors into sentences. makeClient wraps a RelayClient in a ServiceTunnel that
 * reads the endpoint again at each connect. The client's two kinds of event, up or down and taken,
 * both reach the one TunnelReport callback.
 */
#include "app/relay_service_link.h"

#include <stdexcept>
#include <variant>

#include "mcpkit/relay/relay_client.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {
namespace {

// One RelayClient behind the controller's tunnel interface. The endpoint is read when the tunnel
// is opened, so a changed relayURL takes effect at the next connection.
class ServiceTunnel : public RelayTunnel {
 public:
  ServiceTunnel(std::shared_ptr<RelayClient> client, std::shared_ptr<Settings> settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}
  // The client's connection keeps it alive; closing it here lets it go.
  ~ServiceTunnel() override { client_->disconnect(); }

  Task<void> connect(std::string name, std::string secret) override {
    // endpoint() throws when the settings name no usable relay. The throw leaves this coroutine
    // and reaches PublicAddress::connect as the failure shown to the user.
    client_->connect(std::move(name), std::move(secret), RelayServiceLink::endpoint(*settings_));
    co_return;
  }
  Task<void> disconnect() override {
    client_->disconnect();
    co_return;
  }

 private:
  std::shared_ptr<RelayClient> client_;
  std::shared_ptr<Settings> settings_;
};

}  // namespace

RelayServiceLink::RelayServiceLink(boost::asio::any_io_executor network,
                                   std::shared_ptr<Settings> settings, std::filesystem::path file)
    : network_(std::move(network)), settings_(std::move(settings)), file_(std::move(file)) {}

RelayEndpoint RelayServiceLink::endpoint(const Settings& settings) {
  auto parsed = RelayEndpoint::fromSettings(settings);
  // The string alternative is the settings' own explanation of what is wrong, and it becomes the
  // exception's text unchanged.
  if (auto* problem = std::get_if<std::string>(&parsed)) throw std::runtime_error(*problem);
  return std::get<RelayEndpoint>(std::move(parsed));
}

std::optional<RelayIdentity> RelayServiceLink::load() { return RelayIdentityStore::load(file_); }

std::error_code RelayServiceLink::save(const RelayIdentity& identity) {
  return RelayIdentityStore::save(identity, file_);
}

Task<RelayIdentity> RelayServiceLink::registerName() {
  // Read before the try, and only std::system_error is caught, so a settings problem reaches the
  // caller as its own sentence without the "could not reach" wrapping.
  auto relay = endpoint(*settings_);
  std::string failure;
  try {
    co_return co_await RelayIdentityStore::registerAt(network_, std::move(relay));
  } catch (const std::system_error& error) {
    // A timeout gets its own sentence. Any other system error is quoted inside a general one.
    failure = error.code() == std::errc::timed_out
                  ? "The relay did not answer within a minute. Try again later."
                  : std::string("Zulmo could not reach the relay (") + error.what() + ").";
  }
  throw std::runtime_error(failure);
}

std::shared_ptr<RelayTunnel> RelayServiceLink::makeClient(RequestHandler handler,
                                                          ConnectionCallback onConnection) {
  RelayClient::Options options;
  // A taken name reaches the same callback as an up or down report, with taken set and up false.
  options.onTaken = [onConnection] { onConnection(TunnelReport::takenElsewhere()); };
  return std::make_shared<ServiceTunnel>(
      RelayClient::create(
          network_, std::move(handler), [onConnection](bool up) { onConnection(up); },
          std::move(options)),
      settings_);
}

std::string RelayServiceLink::publicURL(const RelayIdentity& identity) {
  auto parsed = RelayEndpoint::fromSettings(*settings_);
  if (const auto* relay = std::get_if<RelayEndpoint>(&parsed)) return identity.publicURL(*relay);
  // Settings that name no usable relay: the address the build's own relay would give.
  return "https://" + identity.name + "." + std::string(RelayEndpoint::kDefaultPublicDomain) +
         "/mcp";
}

}  // namespace zulmo
