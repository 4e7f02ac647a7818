// The user's consent for reminders and notes, through the whole app: an app calls a tool over
// HTTP, the question appears on python3-dbusmock's notification server on a private session bus,
// and the answer decides the call and the controller's state.

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_instance.h"
#include "app/app_settings.h"
#include "app/control_commands.h"
#include "app/controller_fields.h"
#include "app/server_controller.h"
#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/stores/permission_store.h"
#include "mcpkit/stores/settings.h"
#include "tests/support/env_guard.h"
#include "tests/support/mcp_client.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

template <class F>
auto onStrand(ServerController& controller, F read) {
  std::promise<decltype(read(controller))> result;
  boost::asio::post(controller.executor(), [&] { result.set_value(read(controller)); });
  return result.get_future().get();
}

struct Integration {
  const char* id;
  const char* tool;
  nlohmann::json arguments;
  const char* folder;  // under the data folder: where its data would be written
  const char* title;   // the question
  const char* verb;    // the permission text names it
};

const Integration kIntegrations[] = {
    {"reminders",
     "add_reminder",
     {{"title", "Milk"}},
     "Reminders",
     "Allow apps to use your Reminders?",
     "zulmo allow reminders"},
    {"notes",
     "create_note",
     {{"title", "Plans"}, {"body", "Walk"}},
     "Notes",
     "Allow apps to use your Notes?",
     "zulmo allow notes"},
};

class ConsentTest : public ::testing::Test {
 protected:
  // A private session bus, with a notification server when `notifications` (one that shows
  // buttons unless `buttons` is false), and a running Zulmo on the data folder.
  void open(bool notifications, bool buttons = true) {
    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    env_.set("ZULMO_DATA_DIR", (home_ / "data").string());
    env_.set("ZULMO_CONFIG_DIR", (home_ / "config").string());
    env_.set("XDG_RUNTIME_DIR", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_ / "xdg").string());
    if (notifications) {
      ASSERT_TRUE(bus_->startTemplate("notification_daemon", kService,
                                      buttons ? R"({"capabilities": "body body-markup actions"})"
                                              : R"({"capabilities": "body"})"))
          << "python3-dbusmock is not installed";
    }
    // Only the questions are posted: their ids count from 1.
    ASSERT_FALSE(
        Settings(home_ / "config" / "settings.json").set(AppSettings::notifyOnNewClient, false));
    start();
  }

  // Zulmo on the data folder (again), and the app naming itself.
  void start() {
    auto opened =
        AppInstance::open({.port = 0, .showSettings = {}, .openSettings = {}, .quit = {}});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppInstance>>(opened));
    app_ = std::move(std::get<std::unique_ptr<AppInstance>>(opened));
    std::promise<void> started;
    app_->controller()->spawn([&](ServerController& c) -> Task<void> {
      co_await c.start();
      started.set_value();
    });
    started.get_future().get();
    const auto endpoint =
        onStrand(*app_->controller(), [](ServerController& c) { return c.endpoint(); });
    port_ = static_cast<std::uint16_t>(
        std::stoi(endpoint.substr(endpoint.rfind(':') + 1, endpoint.find("/mcp"))));
    key_ = app_->tokens().loadOrCreate();
    // The app names itself once; its later calls are its own.
    test::postMCP(
        port_, key_,
        test::rpcRequest("initialize", {{"protocolVersion", "2025-06-18"},
                                        {"capabilities", nlohmann::json::object()},
                                        {"clientInfo", {{"name", "Claude"}, {"version", "1"}}}}));
  }

  void TearDown() override { stop(); }

  void stop() {
    if (!app_) return;
    app_->quit();
    app_->join();
    app_.reset();
  }

  // The tool's result: its first text and whether it failed.
  std::pair<std::string, bool> call(const Integration& integration) {
    const auto reply = test::postMCP(
        port_, key_,
        test::rpcRequest("tools/call",
                         {{"name", integration.tool}, {"arguments", integration.arguments}}));
    const auto result = reply.message().at("result");
    return {result.at("content").at(0).at("text").get<std::string>(),
            result.value("isError", false)};
  }

  // The titles of the notifications posted so far, waited for until there are `count`.
  std::vector<std::string> questions(std::size_t count) {
    auto control = DBusConnection::openAddress(bus_->address());
    std::vector<std::string> titles;
    for (int i = 0; i < 400 && titles.size() < count; ++i) {
      titles.clear();
      const auto reply = control->call(kService, kPath, "org.freedesktop.DBus.Mock",
                                       "GetMethodCalls", g_variant_new("(s)", "Notify"), 5s);
      const Variant calls = reply.body.child(0);
      for (std::size_t c = 0; c < g_variant_n_children(calls.get()); ++c) {
        const Variant boxed(g_variant_get_variant(calls.child(c).child(1).child(3).get()));
        titles.emplace_back(g_variant_get_string(boxed.get(), nullptr));
      }
      if (titles.size() < count) std::this_thread::sleep_for(25ms);
    }
    return titles;
  }

  void emit(const char* signal, const char* signature, GVariantBuilder* arguments) {
    DBusConnection::openAddress(bus_->address())
        ->call(kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
               g_variant_new("(sssav)", kService, signal, signature, arguments), 5s);
  }

  // The user closes notification `id` without pressing a button.
  void dismiss(std::uint32_t id) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(2));
    emit("NotificationClosed", "uu", &arguments);
  }

  // How often CloseNotification was called.
  std::size_t closings() {
    auto control = DBusConnection::openAddress(bus_->address());
    const auto reply = control->call(kService, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                     g_variant_new("(s)", "CloseNotification"), 5s);
    return g_variant_n_children(Variant(reply.body.child(0)).get());
  }

  void press(std::uint32_t id, const char* action) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&arguments, "v", g_variant_new_string(action));
    DBusConnection::openAddress(bus_->address())
        ->call(kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
               g_variant_new("(sssav)", kService, "ActionInvoked", "us", &arguments), 5s);
  }

  // The controller's state of the integration, once it is `expected` (it hears of an answer on
  // its strand), or as it is after a generous wait.
  PermissionState shown(const char* id, PermissionState expected) {
    PermissionState state = PermissionState::notRequested;
    for (int i = 0; i < 200; ++i) {
      state = onStrand(*app_->controller(),
                       [id](ServerController& c) { return c.fields().permission(id); });
      if (state == expected) break;
      std::this_thread::sleep_for(25ms);
    }
    return state;
  }

  bool wrote(const Integration& integration) {
    return std::filesystem::exists(home_ / "data" / integration.folder);
  }

  test::TempDir home_;
  test::EnvGuard env_;
  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<AppInstance> app_;
  std::uint16_t port_ = 0;
  std::string key_;
};

TEST_F(ConsentTest, DontAllowRefusesAndTouchesNothing) {
  open(true);
  std::uint32_t posted = 0;
  for (const auto& integration : kIntegrations) {
    SCOPED_TRACE(integration.id);
    auto result = std::async(std::launch::async, [&] { return call(integration); });
    EXPECT_EQ(questions(++posted).back(), integration.title);
    press(posted, "deny");
    const auto [text, failed] = result.get();
    EXPECT_TRUE(failed);
    EXPECT_NE(text.find(integration.verb), std::string::npos) << text;
    EXPECT_FALSE(wrote(integration));
    EXPECT_EQ(shown(integration.id, PermissionState::denied), PermissionState::denied);
    // Refused from now on, without asking again.
    EXPECT_TRUE(call(integration).second);
    EXPECT_EQ(questions(posted).size(), posted);
  }
}

TEST_F(ConsentTest, AllowLetsTheCallGoOn) {
  open(true);
  std::uint32_t posted = 0;
  for (const auto& integration : kIntegrations) {
    SCOPED_TRACE(integration.id);
    auto result = std::async(std::launch::async, [&] { return call(integration); });
    EXPECT_EQ(questions(++posted).back(), integration.title);
    press(posted, "allow");
    const auto [text, failed] = result.get();
    EXPECT_EQ(text.find(integration.verb), std::string::npos) << text;
    EXPECT_EQ(shown(integration.id, PermissionState::granted), PermissionState::granted);
  }
  // The reminder was written (the notes program is not beside this test, so only reminders).
  EXPECT_TRUE(wrote(kIntegrations[0]));
  EXPECT_EQ(PermissionStore(home_ / "data" / "permissions.json").state("notes"),
            PermissionState::granted);
}

TEST_F(ConsentTest, NobodyToAskFailsAtOnceWithHowToAllow) {
  for (const bool server : {false, true}) {
    SCOPED_TRACE(server ? "a notification server without buttons" : "no notification server");
    TearDown();
    open(server, false);
    for (const auto& integration : kIntegrations) {
      SCOPED_TRACE(integration.id);
      const auto [text, failed] = call(integration);
      EXPECT_TRUE(failed);
      EXPECT_NE(text.find(integration.verb), std::string::npos) << text;
      EXPECT_FALSE(wrote(integration));
      // Nobody answered: still not decided, and the window offers the question.
      EXPECT_EQ(
          onStrand(*app_->controller(),
                   [&](ServerController& c) { return c.fields().permission(integration.id); }),
          PermissionState::notRequested);
      std::optional<std::string> askedBy;
      for (int i = 0; i < 200 && !askedBy; ++i) {
        askedBy = onStrand(*app_->controller(), [&](ServerController& c) {
          return c.fields().integrations.at(integration.id).askedBy;
        });
        if (!askedBy) std::this_thread::sleep_for(25ms);
      }
      EXPECT_EQ(askedBy, "Claude");
    }
    if (server) {
      EXPECT_TRUE(questions(0).empty());  // no buttons that could never be pressed
    }
  }
}

// `zulmo deny` while the question is on screen: the waiting call is refused at once and the
// question leaves the screen; a dismissal refuses and is not asked again within the minute.
TEST_F(ConsentTest, AnswersGivenElsewhereAndDismissals) {
  open(true);
  const auto& reminders = kIntegrations[0];
  auto waiting = std::async(std::launch::async, [&] { return call(reminders); });
  EXPECT_EQ(questions(1).back(), reminders.title);
  std::ostringstream out, err;
  EXPECT_EQ(runControlCommand({"deny", "reminders"}, out, err), 0) << err.str();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  const auto [text, failed] = waiting.get();
  EXPECT_TRUE(failed);
  EXPECT_NE(text.find(reminders.verb), std::string::npos) << text;
  for (int i = 0; i < 200 && closings() == 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(closings(), 1u);

  const auto& notes = kIntegrations[1];
  auto dismissed = std::async(std::launch::async, [&] { return call(notes); });
  EXPECT_EQ(questions(2).back(), notes.title);
  dismiss(2);
  EXPECT_TRUE(dismissed.get().second);
  EXPECT_TRUE(call(notes).second);
  EXPECT_EQ(questions(2).size(), 2u);
  EXPECT_EQ(shown(notes.id, PermissionState::notRequested), PermissionState::notRequested);
}

// Denied, then permissions.json deleted by hand: the next start asks again, whatever the data
// folder holds.
TEST_F(ConsentTest, ADeletedPermissionFileAsksAgain) {
  open(true);
  const auto& reminders = kIntegrations[0];
  auto result = std::async(std::launch::async, [&] { return call(reminders); });
  EXPECT_EQ(questions(1).back(), reminders.title);
  press(1, "allow");
  EXPECT_FALSE(result.get().second);  // the reminder is written: the folder has a list now
  std::ostringstream out, err;
  ASSERT_EQ(runControlCommand({"deny", "reminders"}, out, err), 0) << err.str();
  stop();
  std::filesystem::remove(home_ / "data" / "permissions.json");
  start();
  auto again = std::async(std::launch::async, [&] { return call(reminders); });
  EXPECT_EQ(questions(2).back(), reminders.title);
  press(2, "deny");
  EXPECT_TRUE(again.get().second);
}

// `zulmo allow|deny` reach the running instance, and the file when none runs.
TEST_F(ConsentTest, AllowAndDenyVerbs) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* id;
    PermissionState state;
  };
  const Case cases[] = {
      {{"allow", "reminders"}, 0, "reminders", PermissionState::granted},
      {{"deny", "notes"}, 0, "notes", PermissionState::denied},
      {{"deny", "reminders"}, 0, "reminders", PermissionState::denied},
      {{"allow", "calendar"}, 2, "reminders", PermissionState::denied},
      {{"allow"}, 2, "reminders", PermissionState::denied},
  };
  open(false);
  for (const bool running : {true, false}) {
    if (!running) {
      app_->quit();
      app_->join();
      app_.reset();
      std::filesystem::remove(home_ / "data" / "permissions.json");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
      SCOPED_TRACE(running ? "running" : "not running");
      std::ostringstream out;
      std::ostringstream err;
      EXPECT_EQ(runControlCommand(c.arguments, out, err), c.status) << err.str();
      if (c.status != 0) continue;
      if (running) {
        EXPECT_EQ(shown(c.id, c.state), c.state);
      }
      EXPECT_EQ(PermissionStore(home_ / "data" / "permissions.json").state(c.id), c.state);
    }
  }
}

}  // namespace
}  // namespace zulmo
