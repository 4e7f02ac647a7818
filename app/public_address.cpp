/*
 * Keeps the relay identity and the tunnel for the controller. The constructor loads the saved
 * identity into the shared controller fields. get() and newName() register a name when needed,
 * setEnabled() saves the enabled flag before connecting or disconnecting, and connect() makes a
 * tunnel client whose reports and failures are brought back to the strand. Every change goes
 * through links_, so the controller's observers hear of relayState, relayIdentity and lastError,
 * and settle_ lets the controller work out its own state again. tunnel_ is the one open link, and
 * callbacks compare against it to drop news from a link that was replaced or closed.
 */
#include "app/public_address.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/relay_link.h"
#include "mcpkit/platform/blocking.h"
#include "mcpkit/server/http_request_parser.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/server/route_handler.h"

namespace zulmo {
namespace {

// The sentence the user sees when relay.json could not be written, with the error's own message in
// the middle.
std::string relayUnsaved(std::error_code error) {
  return "Zulmo could not save its public address: " + error.message() + ".";
}

// Falls back to a generic sentence when an exception carries no text, so what the user sees is
// never blank.
std::string errorText(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? "Something went wrong." : text;
}

// The tunnel's requests go where the listener would send them: the OAuth paths to the OAuth
// server, the rest to the service. A frame's path may still carry its query.
Task<HTTPResponse> routeTunnelRequest(std::shared_ptr<MCPService> service,
                                      std::shared_ptr<RouteHandler> routes, HTTPRequest request) {
  // Only a path that still holds a '?' and arrives with no separate query is split; a request
  // whose query was already separated is left alone.
  if (request.path && !request.query && request.path->find('?') != std::string::npos) {
    // Copied first because splitRequestTarget writes into the same request the target string is
    // read from.
    const std::string target = *request.path;
    splitRequestTarget(target, request);
  }
  // With no route handler, or a path it does not claim, the request falls through to the MCP
  // service.
  if (routes && request.path && routes->handles(*request.path)) {
    co_return co_await routes->handle(std::move(request));
  }
  co_return co_await service->handle(std::move(request));
}

}  // namespace

PublicAddress::PublicAddress(ControllerLinks links, std::shared_ptr<RelayLink> relay,
                             std::shared_ptr<RouteHandler> routes,
                             std::function<std::shared_ptr<MCPService>()> service,
                             std::function<void()> settle, Strand strand,
                             std::weak_ptr<const void> owner)
    : links_(std::move(links)),
      relay_(std::move(relay)),
      routes_(std::move(routes)),
      service_(std::move(service)),
      settle_(std::move(settle)),
      strand_(std::move(strand)),
      owner_(std::move(owner)) {
  // relay.json is read once, here. A missing or unreadable file leaves relayIdentity empty, so
  // address() answers nothing until get() registers a name.
  links_.fields.relayIdentity = relay_->load();
}

PublicAddress::~PublicAddress() = default;

std::optional<std::string> PublicAddress::address() const {
  const auto& identity = links_.fields.relayIdentity;
  if (!identity) return std::nullopt;
  return relay_->publicURL(*identity);
}

std::optional<std::string> PublicAddress::connectedAddress() const {
  // Tunnel down or no identity gives nothing, so shareEndpoint in the controller falls back to the
  // local address.
  if (!tunnelUp()) return std::nullopt;
  return address();
}

bool PublicAddress::tunnelUp() const {
  return links_.fields.relayIdentity && links_.fields.relayState == RelayState::connected;
}

void PublicAddress::setState(RelayState state) {
  links_.assign(links_.fields.relayState, state, ControllerField::relayState);
}

void PublicAddress::connect() {
  // One tunnel at a time. While a client is held (connecting, up or retrying) this does nothing.
  // Only disconnect(), a taken report or a failed connect clears tunnel_.
  if (tunnel_) return;
  const auto& identity = links_.fields.relayIdentity;
  auto service = service_();
  // Without an identity or a running server there is nothing to tunnel to, so relayState shows
  // off.
  if (!identity || !service) {
    setState(RelayState::off);
    return;
  }
  // The request handler holds the service fetched now, not the callback, so each tunnel serves the
  // service that was running when it was made.
  auto client = relay_->makeClient(
      [service, routes = routes_](HTTPRequest request) {
        return routeTunnelRequest(service, routes, std::move(request));
      },
      [owner = owner_, self = this, strand = strand_](TunnelReport report) {
        // Reports may come from any thread. They are posted to the strand and dropped once the
        // owner is gone or no tunnel is held.
        boost::asio::post(strand, [owner, self, report] {
          const auto alive = owner.lock();
          if (!alive || !self->tunnel_) return;
          // Taken: the tunnel has stopped; dropping it lets "relay on" try again.
          if (report.taken) self->tunnel_.reset();
          // taken wins over up, and a report that is neither shows retrying.
          self->setState(report.taken ? RelayState::taken
                         : report.up  ? RelayState::connected
                                      : RelayState::retrying);
          self->settle_();
        });
      });
  // NullRelayLink makes no client, and relayState then goes to off.
  if (!client) {
    setState(RelayState::off);
    return;
  }
  // Stored before the connect coroutine is spawned, so the checks in both callbacks recognise this
  // client as the current one.
  tunnel_ = client;
  // connecting makes the controller's settle() show starting until the first report arrives.
  setState(RelayState::connecting);
  settle_();
  // client->connect returns once its loop has started. Only a throw, such as a relay address in
  // the settings that cannot be used, reaches the failure branch.
  boost::asio::co_spawn(
      strand_,
      [owner = owner_, self = this, client, name = identity->name,
       secret = identity->secret]() -> Task<void> {
        std::optional<std::string> failure;
        try {
          co_await client->connect(name, secret);
        } catch (const std::exception& error) {
          failure = errorText(error);
        }
        const auto alive = owner.lock();
        // A link replaced or dropped meanwhile is no longer ours to report on.
        if (!failure || !alive || self->tunnel_ != client) co_return;
        // The failed client is dropped and its message shown, so the next connect() starts from
        // scratch.
        self->tunnel_.reset();
        self->links_.setLastError(failure);
        self->setState(RelayState::off);
        self->settle_();
      },
      boost::asio::detached);
}

Task<void> PublicAddress::disconnect() {
  // With nothing open there is no state change and no settle.
  if (!tunnel_) co_return;
  // tunnel_ is cleared before the await, so reports arriving while the client closes find no
  // tunnel and are dropped.
  auto client = std::exchange(tunnel_, nullptr);
  setState(RelayState::off);
  settle_();
  co_await client->disconnect();
}

Task<void> PublicAddress::setEnabled(bool on) {
  // With no identity yet the switch has nothing to save; get() registers one first.
  if (!links_.fields.relayIdentity) co_return;
  links_.setLastError(std::nullopt);
  auto identity = *links_.fields.relayIdentity;
  identity.enabled = on;
  // Saved first: a public address the user turned off must not come back at the next start.
  auto relay = relay_;
  // relay and identity live in this coroutine's frame until runBlocking resumes it, so the lambda
  // reads them by reference.
  const auto error = co_await runBlocking(BlockingLane::stores,
                                          [&relay, &identity] { return relay->save(identity); });
  // On a failed save the field and the tunnel stay as they were; only lastError changes.
  if (error) {
    links_.setLastError(relayUnsaved(error));
    co_return;
  }
  // Example: turning on an identity saved as off writes enabled=true, shows it, then connects.
  // connect() still does nothing while the server is stopped, and start() connects later because
  // enabled is now set.
  links_.assign(links_.fields.relayIdentity, std::optional<RelayIdentity>(identity),
                ControllerField::relayIdentity);
  if (on) {
    connect();
  } else {
    co_await disconnect();
  }
}

Task<bool> PublicAddress::registerIdentity() {
  std::optional<std::string> failure;
  try {
    auto relay = relay_;
    // registerName throws with a sentence for the user. That sentence, and any other exception, is
    // caught below and becomes lastError.
    auto identity = co_await relay->registerName();
    const auto error = co_await runBlocking(BlockingLane::stores,
                                            [&relay, &identity] { return relay->save(identity); });
    if (error) {
      // A name registered but not saved is not put in the field either, so it is lost.
      failure = relayUnsaved(error);
    } else {
      links_.assign(links_.fields.relayIdentity, std::optional<RelayIdentity>(identity),
                    ControllerField::relayIdentity);
    }
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!failure) co_return true;
  links_.setLastError(failure);
  // off ends the connecting state that get() and newName() set before calling. No settle happens
  // here.
  setState(RelayState::off);
  co_return false;
}

Task<void> PublicAddress::get() {
  links_.setLastError(std::nullopt);
  // First use: connecting shows while a name is registered. A registered name then flows into
  // setEnabled(true), which saves it as on and connects.
  if (!links_.fields.relayIdentity) {
    setState(RelayState::connecting);
    const bool registered = co_await registerIdentity();
    if (!registered) co_return;
  }
  co_await setEnabled(true);
}

Task<void> PublicAddress::newName() {
  links_.setLastError(std::nullopt);
  // The old tunnel is closed before a new name is asked for, so nothing keeps serving under the
  // old name.
  co_await disconnect();
  setState(RelayState::connecting);
  const bool registered = co_await registerIdentity();
  if (!registered) {
    // registerIdentity set relayState to off without settling, so the controller's state is worked
    // out here.
    settle_();
    co_return;
  }
  // connect() does not look at enabled, so the new name is tried whenever the server runs.
  connect();
}

}  // namespace zulmo
