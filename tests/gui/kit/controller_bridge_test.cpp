#include "gui/kit/controller_bridge.h"

#include <gtest/gtest.h>

#include "tests/gui/support/controller_fixture.h"

namespace zulmo {
namespace {

using BridgeTest = test::ControllerFixture;

TEST_F(BridgeTest, FirstCopyThenEveryChangeArrivesOnTheGuiThread) {
  auto& view = make();
  EXPECT_EQ(view.snapshot().state, ControllerState::stopped);
  EXPECT_FALSE(view.snapshot().token.empty());

  std::vector<int> fields;
  QObject::connect(&view, &ControllerBridge::changed, [&](int field) { fields.push_back(field); });
  run([](ServerController& c) { return c.start(); });
  ASSERT_TRUE(test::waitUntil([&] { return view.snapshot().isRunning; }));
  // Listening on a free port: the endpoint shows the port in use, not the stored one.
  EXPECT_NE(view.snapshot().endpoint, "http://127.0.0.1:4590/mcp");
  EXPECT_NE(
      std::find(fields.begin(), fields.end(), static_cast<int>(ServerController::Field::state)),
      fields.end());

  run([](ServerController& c) { return c.setPaused(true); });
  ASSERT_TRUE(test::waitUntil([&] { return view.snapshot().state == ControllerState::paused; }));
}

Task<void> nothingMore() { co_return; }

TEST_F(BridgeTest, RunsOnTheControllerThenReportsBack) {
  auto& view = make();
  std::optional<std::string> label;
  bool done = false;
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
  bridge.reset();
  // The operation still runs; its completion and the field changes find no bridge.
  ASSERT_TRUE(test::waitUntil([this] {
    bool running = false;
    boost::asio::post(controller->executor(), [&] { running = controller->isRunning(); });
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return running;
  }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zulmo
