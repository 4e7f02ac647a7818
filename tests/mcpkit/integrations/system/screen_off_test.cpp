/*
 * Exercises LinuxSystemControls' static screen-saver paths against a private D-Bus daemon, with
 * python3-dbusmock objects standing in for the desktop services. Each test points the session and
 * system bus addresses at that daemon, starts mocks, adds the methods the code may call through
 * the mock interface, and runs activateScreenSaver or lockWithScreenSaver. Reading back each
 * mock's recorded calls then shows which service was used and with what arguments. Tests skip when
 * dbus-daemon is absent.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/system/linux_system_controls.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMutter = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kMutterPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
// Interface each dbusmock object exposes for adding methods and properties and for listing the
// calls it received.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

class ScreenOff : public ::testing::Test {
 protected:
  // Both bus addresses point at the private daemon, so neither bus of the machine running the
  // tests is reached; client_ is a separate connection used only to set up and inspect the mocks.
  void SetUp() override {
    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    client_ = DBusConnection::openAddress(bus_->address());
    ASSERT_NE(client_, nullptr);
  }

  std::unique_ptr<test::PrivateBus> bus_;
  std::shared_ptr<DBusConnection> client_;
  test::EnvGuard env_;
};

// Both an empty session bus and no session bus address at all must give false, not success.
TEST_F(ScreenOff, NoServiceOnTheSessionBusIsNoSuccess) {
  EXPECT_FALSE(test::runTask(LinuxSystemControls::activateScreenSaver()));
  env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EXPECT_FALSE(test::runTask(LinuxSystemControls::activateScreenSaver()));
}

// A PowerDevil shortcut component and a screen saver are both present; the shortcut is used and
// the screen saver is never called.
TEST_F(ScreenOff, KdeGoesThroughPowerDevilsTurnOffScreen) {
  constexpr const char* kAccel = "org.kde.kglobalaccel";
  constexpr const char* kComponent = "/component/org_kde_powerdevil";
  ASSERT_TRUE(bus_->startMock(kAccel, kComponent, "org.kde.kglobalaccel.Component"))
      << "python3-dbusmock is missing";
  // AddMethod's arguments are interface (empty for the mock's own), name, in and out signatures
  // and code: invokeShortcut takes one string and returns nothing.
  client_->call(kAccel, kComponent, kMock, "AddMethod",
                g_variant_new("(sssss)", "", "invokeShortcut", "s", "", ""), 5s);
  // A screen saver is there too, but it would lock: PowerDevil comes first.
  ASSERT_TRUE(bus_->startMock(kScreenSaver, kScreenSaverPath, kScreenSaver));
  client_->call(kScreenSaver, kScreenSaverPath, kMock, "AddMethod",
                g_variant_new("(sssss)", "", "SetActive", "b", "b", "ret = True"), 5s);
  EXPECT_TRUE(test::runTask(LinuxSystemControls::activateScreenSaver()));
  // GetMethodCalls returns a(tav), one timestamp and argument list per call, so
  // child(0).child(1).child(0) is the first argument of the only call, unwrapped from its variant
  // into the action name.
  auto calls = client_->call(kAccel, kComponent, kMock, "GetMethodCalls",
                             g_variant_new("(s)", "invokeShortcut"), 5s);
  const Variant list = calls.body.child(0);
  ASSERT_EQ(g_variant_n_children(list.get()), 1u);
  const Variant action(g_variant_get_variant(list.child(0).child(1).child(0).get()));
  EXPECT_STREQ(g_variant_get_string(action.get(), nullptr), "Turn Off Screen");
  auto saver = client_->call(kScreenSaver, kScreenSaverPath, kMock, "GetMethodCalls",
                             g_variant_new("(s)", "SetActive"), 5s);
  // No SetActive call means the screen saver was skipped once the shortcut was invoked.
  EXPECT_EQ(g_variant_n_children(saver.body.child(0).get()), 0u);
}

// GNOME's screen shield (its settings daemon turns the screens off, and on again at the first
// input), else the freedesktop screen saver. Mutter's power-save mode is never set directly:
// nobody would turn the screens on again.
TEST_F(ScreenOff, ThroughTheDesktopsScreenSaver) {
  struct Case {
    const char* name;
    const char* path;
  };
  // The GNOME name and the freedesktop name are each tried alone, every case on a fresh bus, so no
  // mock from the previous case remains.
  const Case cases[] = {{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
                        {kScreenSaver, kScreenSaverPath}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bus = test::PrivateBus::start();
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto client = DBusConnection::openAddress(bus->address());
    ASSERT_TRUE(bus->startMock(c.name, c.path, c.name)) << "python3-dbusmock is missing";
    ASSERT_TRUE(bus->startMock(kMutter, kMutterPath, kMutter));
    // PowerSaveMode starts at 0; reading 0 back at the end shows activateScreenSaver left Mutter's
    // mode untouched.
    client->call(kMutter, kMutterPath, kMock, "AddProperty",
                 g_variant_new("(ssv)", kMutter, "PowerSaveMode", g_variant_new_int32(0)), 5s);
    client->call(c.name, c.path, kMock, "AddMethod",
                 g_variant_new("(sssss)", "", "SetActive", "b", "b", "ret = True"), 5s);
    EXPECT_TRUE(test::runTask(LinuxSystemControls::activateScreenSaver()));
    auto calls = client->call(c.name, c.path, kMock, "GetMethodCalls",
                              g_variant_new("(s)", "SetActive"), 5s);
    const Variant list = calls.body.child(0);  // a(tav): time, arguments
    ASSERT_EQ(g_variant_n_children(list.get()), 1u);
    // SetActive must have got exactly one argument, and it must be true.
    const Variant arguments = list.child(0).child(1);
    ASSERT_EQ(g_variant_n_children(arguments.get()), 1u);
    const Variant active(g_variant_get_variant(arguments.child(0).get()));
    EXPECT_TRUE(g_variant_get_boolean(active.get()));
    const Variant mode = client->property(kMutter, kMutterPath, kMutter, "PowerSaveMode", 5s);
    EXPECT_EQ(g_variant_get_int32(mode.get()), 0);
  }
}

// Locking without logind: GNOME Shell's screen saver, else the freedesktop one. GNOME's settings
// daemon owns the freedesktop name for inhibiting only, without Lock.
TEST(ScreenLock, ThroughTheSessionScreenSaver) {
  constexpr const char* kGnome = "org.gnome.ScreenSaver";
  constexpr const char* kGnomePath = "/org/gnome/ScreenSaver";
  // Python body for a Lock that raises a D-Bus Failed error, standing for a service that refuses
  // to lock.
  constexpr const char* kFails =
      "raise dbus.exceptions.DBusException('locked out', name='org.freedesktop.DBus.Error.Failed')";
  struct Service {
    const char* name;
    const char* path;
    const char* lockCode;  // null: the service has no Lock method
  };
  struct Case {
    const char* what;
    std::vector<Service> services;
    bool locked;
    std::vector<int> lockCalls;  // one per service
  };
  // GNOME's service is tried first and a successful lock stops there, leaving the freedesktop Lock
  // at 0 calls; a refused GNOME lock falls through to the freedesktop one. A freedesktop name that
  // only offers Inhibit cannot lock, so "neither can lock" ends false.
  const Case cases[] = {
      {"no screen saver", {}, false, {}},
      {"GNOME",
       {{kGnome, kGnomePath, ""}, {kScreenSaver, kScreenSaverPath, nullptr}},
       true,
       {1, 0}},
      {"KDE Plasma", {{kScreenSaver, kScreenSaverPath, ""}}, true, {1}},
      {"both answer",
       {{kGnome, kGnomePath, ""}, {kScreenSaver, kScreenSaverPath, ""}},
       true,
       {1, 0}},
      {"GNOME's refuses",
       {{kGnome, kGnomePath, kFails}, {kScreenSaver, kScreenSaverPath, ""}},
       true,
       {1, 1}},
      {"neither can lock",
       {{kGnome, kGnomePath, kFails}, {kScreenSaver, kScreenSaverPath, nullptr}},
       false,
       {1, 0}},
  };
  for (const auto& c : cases) {
    auto bus = test::PrivateBus::start();
    // GTEST_SKIP returns from the test function, so it ends all remaining cases, not just this
    // one.
    if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
    // A new guard per case, because this test has no fixture to hold one.
    test::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
    auto client = DBusConnection::openAddress(bus->address());
    ASSERT_NE(client, nullptr);
    for (const auto& service : c.services) {
      ASSERT_TRUE(bus->startMock(service.name, service.path, service.name))
          << "python3-dbusmock is missing";
      // Services without a lock get Inhibit(ss) returning u, so the name is owned on the bus but
      // has no Lock method.
      const char* method = service.lockCode ? "Lock" : "Inhibit";
      const char* code = service.lockCode ? service.lockCode : "ret = 1";
      client->call(service.name, service.path, kMock, "AddMethod",
                   g_variant_new("(sssss)", "", method, service.lockCode ? "" : "ss",
                                 service.lockCode ? "" : "u", code),
                   5s);
    }
    EXPECT_EQ(test::runTask(LinuxSystemControls::lockWithScreenSaver()), c.locked) << c.what;
    // lockCalls holds one expected Lock count per service, in the same order as services.
    for (std::size_t i = 0; i < c.services.size(); ++i) {
      const auto& service = c.services[i];
      auto calls = client->call(service.name, service.path, kMock, "GetMethodCalls",
                                g_variant_new("(s)", "Lock"), 5s);
      EXPECT_EQ(g_variant_n_children(calls.body.child(0).get()),
                static_cast<std::size_t>(c.lockCalls[i]))
          << c.what << ": " << service.name;
    }
  }

  // No session bus at all.
  test::EnvGuard env;
  // After the loop, a missing session bus address must also give false.
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EXPECT_FALSE(test::runTask(LinuxSystemControls::lockWithScreenSaver()));
}

}  // namespace
}  // namespace zulmo
