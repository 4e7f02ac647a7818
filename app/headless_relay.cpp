/*
 * Runs the headless relay tunnel. start spawns the open coroutine on the executor with a shared
 * State, and stop (or the destructor) marks that State stopped and disconnects any client it
 * holds. open reads the relay endpoint from the settings and the stored identity, registering or
 * enabling one when asked. It then builds a RelayClient that hands each request to the MCP service
 * and prints tunnel changes. The mutex orders stop against open: a client is installed and
 * connected only if stop has not run yet.
 */
#include "app/headless_relay.h"

#include <exception>
#include <mutex>
#include <ostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "mcpkit/relay/relay_client.h"
#include "mcpkit/relay/relay_identity_store.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

// Owned jointly by HeadlessRelay and each open coroutine, so work under way keeps the service and
// settings alive after HeadlessRelay is gone; out and err are references and must outlive that
// work.
struct HeadlessRelay::State {
  State(boost::asio::any_io_executor e, std::shared_ptr<MCPService> s, std::shared_ptr<Settings> t,
        std::ostream& o, std::ostream& r)
      : executor(std::move(e)), service(std::move(s)), settings(std::move(t)), out(o), err(r) {}

  boost::asio::any_io_executor executor;
  std::shared_ptr<MCPService> service;
  std::shared_ptr<Settings> settings;
  std::ostream& out;
  std::ostream& err;
  std::mutex mutex;  // guards client, stopped and the streams
  std::shared_ptr<RelayClient> client;
  bool stopped = false;
  // The last tunnel state printed, so the callback prints only on a change; it starts false, so a
  // first report of down prints nothing.
  bool up = false;
};

namespace {

Task<void> open(std::shared_ptr<HeadlessRelay::State> state, bool requested) {
  const auto parsed = RelayEndpoint::fromSettings(*state->settings);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::lock_guard lock(state->mutex);
    state->err << "zulmo: no public address: " << *problem << std::endl;
    co_return;
  }
  const auto endpoint = std::get<RelayEndpoint>(parsed);
  const auto file = RelayIdentityStore::url();
  auto identity = RelayIdentityStore::load(file);
  // Only an explicit request registers a new identity; if saving it fails, no tunnel is opened.
  if (requested && !identity) {
    try {
      identity = co_await RelayIdentityStore::registerAt(state->executor, endpoint);
    } catch (const std::exception& error) {
      std::lock_guard lock(state->mutex);
      state->err << "zulmo: cannot get a public address from " << endpoint.baseURL() << ": "
                 << error.what() << std::endl;
      co_return;
    }
    identity->enabled = true;
    if (auto error = RelayIdentityStore::save(*identity, file)) {
      std::lock_guard lock(state->mutex);
      state->err << "zulmo: cannot save " << file.string() << ": " << error.message() << std::endl;
      co_return;
    }
  } else if (requested && !identity->enabled) {
    identity->enabled = true;
    RelayIdentityStore::save(*identity, file);  // the tunnel opens even if this fails
  }
  if (!identity || !identity->enabled) co_return;

  // The callback holds State weakly: State owns the client, which owns the callback, so a strong
  // reference would form a cycle.
  std::weak_ptr<HeadlessRelay::State> weak = state;
  auto client = RelayClient::create(
      state->executor,
      [service = state->service](HTTPRequest request) {
        return service->handle(std::move(request));
      },
      [weak](bool up) {
        auto held = weak.lock();
        if (!held) return;
        std::lock_guard lock(held->mutex);
        if (up == held->up) return;
        held->up = up;
        held->out << (up ? "Relay tunnel is up." : "Relay tunnel is down; reconnecting.")
                  << std::endl;
      });
  std::lock_guard lock(state->mutex);
  // A stop() that ran while registration was awaited wins: the new client is dropped unconnected
  // and nothing is printed.
  if (state->stopped) co_return;
  state->client = client;
  client->connect(identity->name, identity->secret, endpoint);
  state->out << "Public address: " << identity->publicURL(endpoint) << std::endl;
}

}  // namespace

HeadlessRelay::HeadlessRelay(boost::asio::any_io_executor executor,
                             std::shared_ptr<MCPService> service,
                             std::shared_ptr<Settings> settings, std::ostream& out,
                             std::ostream& err)
    : state_(std::make_shared<State>(executor, std::move(service), std::move(settings), out, err)) {
}

HeadlessRelay::~HeadlessRelay() { stop(); }

void HeadlessRelay::start(bool requested) {
  boost::asio::co_spawn(state_->executor, open(state_, requested), boost::asio::detached);
}

void HeadlessRelay::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  if (state_->client) {
    state_->client->disconnect();
    state_->client.reset();
  }
}

}  // namespace zulmo
