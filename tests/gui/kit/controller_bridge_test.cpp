/*
 * Tests the bridge that hands a GUI a copy of the server controller's state and carries its
 * requests back. Each test builds a bridge with the fixture's make(), then waits until the copy
 * from snapshot() shows what was asked for. Work sent with run() or act() runs on the controller's
 * executor, and its completion comes back to the GUI thread. The last test drives two bridges over
 * one controller: one in this process, and one attached through the control socket that `zulmo`
 * serves.
 */
#include "gui/kit/controller_bridge.h"

#include <gtest/gtest.h>

#include "app/control_socket.h"
#include "mcpkit/oauth/grant_store.h"
#include "tests/gui/support/controller_fixture.h"
#include "tests/gui/support/oauth_apps.h"

namespace zulmo {
namespace {

using BridgeTest = test::ControllerFixture;

TEST_F(BridgeTest, FirstCopyThenEveryChangeArrivesOnTheGuiThread) {
  auto& view = make();
  EXPECT_EQ(view.snapshot().state, ControllerState::stopped);
  EXPECT_FALSE(view.snapshot().token.empty());

  std::vector<int> fields;
  // Each emitted int is a ServerController::Field, recorded so the test can check below that
  // starting the controller reported a change of state.
  QObject::connect(&view, &ControllerBridge::changed, [&](int field) { fields.push_back(field); });
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return view.snapshot().isRunning; }));
  // Listening on a free port: the endpoint shows the port in use, not the stored one.
  EXPECT_NE(view.snapshot().endpoint, "http://127.0.0.1:4590/mcp");
  EXPECT_NE(
      std::find(fields.begin(), fields.end(), static_cast<int>(ServerController::Field::state)),
      fields.end());

  // Pausing also needs to reach the copy, which shows that changes keep arriving after the first
  // one.
  run([](ServerController& c) { return c.setPaused(true); });
  ASSERT_TRUE(test::waitUntil([&] { return view.snapshot().state == ControllerState::paused; }));
}

// An already finished task, so the completion depends only on the bridge reporting back and not on
// any work of its own.
Task<void> nothingMore() { co_return; }

TEST_F(BridgeTest, RunsOnTheControllerThenReportsBack) {
  auto& view = make();
  std::optional<std::string> label;
  bool done = false;
  // The first function runs on the controller's thread. The second runs only once it has finished,
  // so `label` is read after `done` is set.
  view.run(
      [&label](ServerController& c) {
        label = c.toolLabel("list_reminders");
        return nothingMore();
      },
      [&done] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, "List reminders");
}

TEST_F(BridgeTest, NothingReachesABridgeThatIsGone) {
  make();
  bool called = false;
  bridge->run([](ServerController& c) { return c.start(); }, [&called] { called = true; });
  // Dropping the bridge right after queuing means both the start's completion and its field
  // changes arrive after the bridge is gone.
  bridge.reset();
  // The operation still runs; its completion and the field changes find no bridge.
  ASSERT_TRUE(test::waitUntil([this] {
    bool running = false;
    // isRunning() is read on the controller's executor. processEvents() delivers any queued Qt
    // events, which would reach the bridge if anything still held it.
    boost::asio::post(controller->executor(), [&] { running = controller->isRunning(); });
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return running;
  }));
  // One more pass, so a completion queued as the start finished has had its chance to call back
  // before `called` is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

// The apps asking to connect and the connected apps reach the windows, and their answers reach
// the controller, the same way whether the controller is in this process or another one's.
TEST_F(BridgeTest, ConnectionsAndTheirAnswersTravelBothWays) {
  // Two grants exist from the start, so each case has a connected app to find in the copy and then
  // disconnect.
  test::writeGrants(folder / "grants.json", {{"Claude", "claude.ai"}, {"Grok", "grok.com"}},
                    systemNow());
  oauth = std::make_shared<OAuthServer>(std::make_shared<GrantStore>(folder / "grants.json"),
                                        TokenFunction{}, nullptr);
  auto& local = make();
  // What `zulmo` serves on its control socket, over the same controller.
  ControlServer socket(controller->executor(), controlSocketPath(folder.path()),
                       [c = controller](std::vector<std::string> arguments) -> Task<ControlReply> {
                         co_return co_await handleFaceCommand(*c, std::move(arguments));
                       });
  auto attached = ControllerBridge::attach(folder.path(), runtime.executor());
  ASSERT_NE(attached, nullptr);
  ASSERT_TRUE(attached->attached());

  struct Case {
    const char* what;
    ControllerBridge* bridge;
    std::string app;  // asks to connect, and is answered with `allow`
    bool allow;
    ConnectedApp grant;  // shown, then disconnected
  };
  const auto connected = [](std::string name, std::string host) {
    ConnectedApp app;
    app.name = std::move(name);
    app.redirectHost = std::move(host);
    return app;
  };
  // The local bridge allows its request and the attached one denies its own. The expected request
  // status follows: allow gives "approved", deny gives "ended".
  for (const auto& c :
       {Case{"in this process", &local, "Claude Code", true, connected("Claude", "claude.ai")},
        Case{"attached", attached.get(), "ChatGPT", false, connected("Grok", "grok.com")}}) {
    const auto request = test::askToConnect(*oauth, c.app);
    ASSERT_TRUE(request) << c.what;
    ASSERT_TRUE(test::waitUntil([&] {
      return c.bridge->snapshot().pendingConnections == std::vector<PendingApproval>{*request};
    })) << c.what;
    EXPECT_TRUE(std::ranges::any_of(c.bridge->snapshot().connectedApps, [&](const auto& app) {
      return app.name == c.grant.name && app.redirectHost == c.grant.redirectHost;
    })) << c.what;

    c.bridge->act({"face", "connection", c.allow ? "allow" : "deny", request->id});
    ASSERT_TRUE(test::waitUntil([&] { return c.bridge->snapshot().pendingConnections.empty(); }))
        << c.what;
    EXPECT_EQ(test::requestStatus(*oauth, request->id), c.allow ? "approved" : "ended") << c.what;

    std::optional<ControlReply> answer;
    // The reply callback reports the command's ControlReply, where status 0 means the disconnect
    // succeeded.
    c.bridge->act({"disconnect", c.grant.name}, [&](ControlReply reply) { answer = reply; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); })) << c.what;
    EXPECT_EQ(answer->status, 0) << answer->text;
    // The copy has it before the answer arrives.
    EXPECT_TRUE(
        std::ranges::none_of(c.bridge->snapshot().connectedApps,
                             [&](const ConnectedApp& app) { return app.name == c.grant.name; }))
        << c.what;
  }
  // Both grants were disconnected, one in each case, so the OAuth server is left with none.
  EXPECT_TRUE(oauth->connectedApps().empty());
}

}  // namespace
}  // namespace zulmo
