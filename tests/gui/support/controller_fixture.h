#pragma once
// A real controller over fake providers and temporary stores, on a runtime of its own, with the
// GUI's bridge to it. Widget tests drive the controller through the bridge and wait, pumping Qt's
// events, for the snapshot to show the result.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "app/runtime.h"
#include "app/server_controller.h"
#include "app/server_controller_parts.h"
#include "gui/kit/controller_bridge.h"
#include "mcpkit/activity/audit_log.h"
#include "mcpkit/activity/usage_store.h"
#include "mcpkit/core/tool_registry.h"
#include "mcpkit/oauth/oauth_server.h"
#include "mcpkit/stores/client_store.h"
#include "mcpkit/stores/disabled_tools_store.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/fake_provider.h"
#include "tests/support/temp_dir.h"

namespace zulmo::test {

// Pumps Qt's events until `done` holds or 10 s passed; false on timeout.
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture() {
    settings = std::make_shared<Settings>(folder / "settings.json");
    provider = std::make_shared<FakeProvider>(
        "reminders", std::map<std::string, FakeProvider::Tool>{
                         {"add_reminder", {R"({"id":"1"})", ToolResult::text("Added."), true}},
                         {"list_reminders", {}}});
  }
  ~ControllerFixture() override {
    bridge.reset();
    if (controller) {
      bool stopped = false;
      controller->spawn([&stopped](ServerController& c) -> Task<void> {
        co_await c.stop();
        stopped = true;
      });
      waitUntil([&] { return stopped; });
    }
    controller.reset();
    // Its observers hold the controller's strand, which must go before the runtime.
    oauth.reset();
    runtime.stop();
    runtime.join();
  }

  // Builds the controller and the bridge, and waits for the bridge's first copy.
  ControllerBridge& make() {
    ServerControllerParts parts;
    parts.settings = settings;
    parts.registry = std::make_shared<ToolRegistry>(
        std::vector<std::shared_ptr<ToolProvider>>{provider},
        std::make_shared<DisabledToolsStore>(folder / "disabled-tools.json"));
    parts.tokens = TokenStore(folder / "token");
    usageStore = std::make_shared<UsageStore>(folder / "usage.json");
    clientStore = std::make_shared<ClientStore>(folder / "clients.json");
    parts.stores = {usageStore, clientStore, std::make_shared<AuditLog>(folder / "audit.jsonl")};
    parts.now = clock;
    if (portGiven) parts.portOverride = port;
    parts.relay = relay;
    parts.permissions = permissions;
    parts.oauth = oauth;
    controller = ServerController::create(runtime.executor(), std::move(parts));
    bridge = std::make_unique<ControllerBridge>(controller);
    EXPECT_TRUE(waitUntil([this] { return bridge->ready(); }));
    return *bridge;
  }

  // Runs an operation through the bridge and waits for it to finish.
  void run(std::function<Task<void>(ServerController&)> operation) {
    bool done = false;
    bridge->run(std::move(operation), [&done] { done = true; });
    ASSERT_TRUE(waitUntil([&done] { return done; }));
  }

  // The user's answers; null is none.
  std::shared_ptr<PermissionStore> permissions;
  // The relay; null is none.
  std::shared_ptr<RelayLink> relay;
  // The OAuth server; null is none (the access key alone).
  std::shared_ptr<OAuthServer> oauth;
  // The port start() listens on; 0 picks a free one.
  std::uint16_t port = 0;
  // Whether the controller gets `port` as --port would give it; else it listens on the setting's.
  bool portGiven = true;
  // The controller's clock (of the usage figures' "today"), as make() finds it; called on the
  // controller's threads.
  NowFunction clock = systemNow;
  TempDir folder;
  Runtime runtime{{.networkThreads = 1, .blocking = {}}};
  std::shared_ptr<Settings> settings;
  std::shared_ptr<FakeProvider> provider;
  // The controller's stores, made by make().
  std::shared_ptr<UsageStore> usageStore;
  std::shared_ptr<ClientStore> clientStore;
  std::shared_ptr<ServerController> controller;
  std::unique_ptr<ControllerBridge> bridge;
};

}  // namespace zulmo::test
