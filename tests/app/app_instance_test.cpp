/*
 * Starts a whole AppInstance against temporary data and config folders chosen through the
 * environment, then checks its behaviour at start. The cases are a notification's resume action
 * reaching the server controller, and a data folder being made private or reported when it cannot
 * be. Controller state is read through onStrand, which runs the read on the controller's executor
 * and waits for the result. Each test ends with quit, then join.
 */
#include "app/app_instance.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/control_socket.h"
#include "app/controller_fields.h"
#include "app/notifier.h"
#include "app/server_controller.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Reads a value of the controller on its strand.
template <class F>
auto onStrand(ServerController& controller, F read) {
  // The lambda captures by reference, which holds because get() blocks until the posted read has
  // run.
  std::promise<decltype(read(controller))> result;
  boost::asio::post(controller.executor(), [&] { result.set_value(read(controller)); });
  return result.get_future().get();
}

// The "Resume" button of a notification, as the desktop reports it, resumes a paused instance:
// the notification server is python3-dbusmock's on a private session bus.
TEST(AppInstanceTest, ResumeButtonResumesAPausedServer) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::TempDir home;
  test::EnvGuard env;
  // Both bus addresses point at the private bus, and XDG_RUNTIME_DIR gives the control socket a
  // folder inside the temporary home.
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  env.set("ZULMO_DATA_DIR", (home / "data").string());
  env.set("ZULMO_CONFIG_DIR", (home / "config").string());
  env.set("XDG_RUNTIME_DIR", home.path().string());
  ASSERT_TRUE(bus->startTemplate("notification_daemon", "org.freedesktop.Notifications"))
      << "python3-dbusmock is not installed";
  // set signals success with a false value. Storing paused before open makes the instance start
  // paused, which the two checks after start confirm.
  ASSERT_FALSE(Settings(home / "config" / "settings.json").set(MCPService::pausedKey, true));

  auto opened = AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppInstance>>(opened));
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  auto& controller = *app.controller();
  std::promise<void> started;
  // start is a coroutine run by the controller; the promise lets the test thread wait until it has
  // finished.
  controller.spawn([&](ServerController& c) -> Task<void> {
    co_await c.start();
    started.set_value();
  });
  started.get_future().get();
  ASSERT_TRUE(onStrand(controller, [](ServerController& c) { return c.isRunning(); }));
  ASSERT_TRUE(onStrand(controller, [](ServerController& c) { return c.isPaused(); }));

  const auto id = app.notifier().post("serverPaused", "Zulmo is paused", "Apps cannot do jobs.");
  ASSERT_TRUE(id);
  // ActionInvoked carries the notification id as a uint32 and the action key as a string, matching
  // the signature us; EmitSignal takes them as an array of variants.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", g_variant_new_uint32(*id));
  g_variant_builder_add(&arguments, "v", g_variant_new_string("resume"));
  DBusConnection::openAddress(bus->address())
      ->call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.DBus.Mock", "EmitSignal",
             g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us",
                           &arguments),
             5000ms);

  // The button's work is posted to the controller; wait for it, boundedly.
  bool paused = true;
  // Up to 200 polls 25 ms apart, about 5 s, before the test gives up.
  for (int i = 0; i < 200 && paused; ++i) {
    std::this_thread::sleep_for(25ms);
    paused = onStrand(controller, [](ServerController& c) { return c.isPaused(); });
  }
  EXPECT_FALSE(paused);
  // Resuming also clears the paused key in the settings file, not only in memory.
  EXPECT_FALSE(Settings(home / "config" / "settings.json").get(MCPService::pausedKey));
  app.quit();
  app.join();
}

// A data folder people made themselves (0755), with an activity record an earlier version left
// readable: after the start it is private, the record is too, and the control socket (which lives
// only in a private folder) answers there.
TEST(AppInstanceTest, ADataFolderOpenToOthersIsMadePrivate) {
  test::TempDir home;
  test::EnvGuard env;
  const auto data = home / "data";
  env.set("ZULMO_DATA_DIR", data.string());
  env.set("ZULMO_CONFIG_DIR", (home / "config").string());
  // The bus address names a path that does not exist, so no session bus is reached.
  env.set("XDG_RUNTIME_DIR", std::nullopt);  // the data folder is the socket's only place
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  test::writeText(data / "audit.jsonl", "");
  std::filesystem::permissions(data / "audit.jsonl", std::filesystem::perms(0644));

  auto opened = AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppInstance>>(opened));
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  const auto mode = [](const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() &
                                 std::filesystem::perms::mask);
  };
  // Both modes were opened up before open; the instance narrows the folder to 0700 and the
  // existing record to 0600.
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(data / "audit.jsonl"), 0600u);
  EXPECT_EQ(app.controlError(), std::nullopt);
  const auto reply = sendToRunningInstance(data, {"status"});
  ASSERT_TRUE(reply);
  // The controller was never started, so status reports stopped.
  EXPECT_EQ(reply->text, "Zulmo is stopped.");
  // Any regular file the instance created in the folder at start must be 0600 as well.
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
    }
  }
  app.quit();
  app.join();
}

// One that cannot be made private (another user's) is said at start and with the status.
TEST(AppInstanceTest, ADataFolderThatStaysOpenIsReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  test::TempDir home;
  test::EnvGuard env;
  const auto data = home / "data";
  env.set("ZULMO_DATA_DIR", data.string());
  env.set("ZULMO_CONFIG_DIR", (home / "config").string());
  env.set("XDG_RUNTIME_DIR", home.path().string());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms(0777));
  // The folder is handed to another owner while it is 0777, so the instance cannot chmod it.
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  auto opened = AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppInstance>>(opened));
  auto& app = *std::get<std::unique_ptr<AppInstance>>(opened);
  const auto problem =
      onStrand(*app.controller(), [](ServerController& c) { return c.folderProblem(); });
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("can be read by other users"), std::string::npos) << *problem;
  const auto reply = sendToRunningInstance(data, {"status"});
  ASSERT_TRUE(reply);
  // The status reply appends the folder problem on its own line after the state.
  EXPECT_EQ(reply->text, "Zulmo is stopped.\n" + *problem);
  app.quit();
  app.join();
}

}  // namespace
}  // namespace zulmo
