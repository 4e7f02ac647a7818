#include "mcpkit/integrations/awake/logind_power_assertions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "tests/mcpkit/integrations/awake/awake_test_support.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogin = "org.freedesktop.login1";

struct Inhibitor {
  std::string what, who, why, mode;
};

// logind's ListInhibitors: a(ssssuu) of what, who, why, mode, uid, pid.
std::vector<Inhibitor> inhibitors(DBusConnection& bus) {
  auto reply = bus.call(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "ListInhibitors", nullptr, 5s);
  std::vector<Inhibitor> list;
  const Variant array = reply.body.child(0);
  for (std::size_t i = 0; i < g_variant_n_children(array.get()); ++i) {
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    g_variant_get_child(array.get(), i, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid);
    list.push_back({what, who, why, mode});
  }
  return list;
}

class LogindHold : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = test::PrivateBus::start();
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed";
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }

  std::unique_ptr<test::PrivateBus> bus_;
  test::EnvGuard env_;
};

TEST_F(LogindHold, AHoldIsAnInhibitorLockUntilReleasedOrRunOut) {
  ASSERT_TRUE(bus_->startTemplate("logind", kLogin)) << "python3-dbusmock is not installed";
  auto observer = DBusConnection::open(DBusConnection::Bus::system);
  ASSERT_NE(observer, nullptr);

  test::IoThread io;
  auto assertion =
      std::make_shared<SleepAssertion>(std::make_shared<LogindPowerAssertions>(), io.executor());
  AwakeProvider provider(assertion, [] { return std::int64_t{0}; });

  const auto held = test::runTask(provider.call("keep_mac_awake", {{"minutes", JSONValue(30)}}));
  EXPECT_FALSE(held.failed()) << *held.firstText();
  auto list = inhibitors(*observer);
  ASSERT_EQ(list.size(), 1u);
  // Idle only: the user's own suspend, and sleep_mac, still work.
  EXPECT_EQ(list[0].what, "idle");
  EXPECT_EQ(list[0].who, "Zulmo");
  EXPECT_EQ(list[0].why, "Zulmo is keeping this computer awake");
  EXPECT_EQ(list[0].mode, "block");

  // Asking again replaces the lock rather than adding one.
  test::runTask(provider.call("keep_mac_awake", {{"minutes", JSONValue(10)}}));
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).size() == 1; }));

  EXPECT_EQ(*test::runTask(provider.call("let_mac_sleep", {})).firstText(),
            "This computer can fall asleep normally again.");
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));

  // A hold that runs out releases its lock by itself.
  ASSERT_TRUE(test::runTask(assertion->holdFor(100ms, systemNow())));
  EXPECT_EQ(inhibitors(*observer).size(), 1u);
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));
  EXPECT_EQ(*test::runTask(provider.call("mac_awake_status", {})).firstText(),
            R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})");
}

// The calls a plain dbusmock object recorded for `method`: each one's arguments.
std::vector<Variant> callsOf(DBusConnection& bus, const char* name, const char* path,
                             const char* method) {
  auto reply = bus.call(name, path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                        g_variant_new("(s)", method), 5s);
  std::vector<Variant> calls;
  const Variant list = reply.body.child(0);  // a(tav)
  for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
    calls.push_back(list.child(i).child(1));
  }
  return calls;
}

TEST_F(LogindHold, GnomeSessionsAlsoGetAnIdleInhibitFromTheSessionManager) {
  constexpr const char* kManager = "org.gnome.SessionManager";
  constexpr const char* kPath = "/org/gnome/SessionManager";
  ASSERT_TRUE(bus_->startTemplate("logind", kLogin)) << "python3-dbusmock is not installed";
  ASSERT_TRUE(bus_->startMock(kManager, kPath, kManager));
  auto observer = DBusConnection::open(DBusConnection::Bus::session);
  ASSERT_NE(observer, nullptr);
  observer->call(kManager, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                 g_variant_new("(sssss)", "", "Inhibit", "susu", "u", "ret = 42"), 5s);
  observer->call(kManager, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                 g_variant_new("(sssss)", "", "Uninhibit", "u", "", ""), 5s);

  LogindPowerAssertions system;
  auto hold = system.create();
  ASSERT_NE(hold, nullptr);
  const auto inhibits = callsOf(*observer, kManager, kPath, "Inhibit");
  ASSERT_EQ(inhibits.size(), 1u);
  const Variant reason(g_variant_get_variant(inhibits[0].child(2).get()));
  const Variant flags(g_variant_get_variant(inhibits[0].child(3).get()));
  EXPECT_STREQ(g_variant_get_string(reason.get(), nullptr), "Zulmo is keeping this computer awake");
  EXPECT_EQ(g_variant_get_uint32(flags.get()), 8u);  // idle, not suspend (4)
  EXPECT_TRUE(callsOf(*observer, kManager, kPath, "Uninhibit").empty());
  ASSERT_EQ(inhibitors(*observer).size(), 1u);

  hold.reset();
  const auto uninhibits = callsOf(*observer, kManager, kPath, "Uninhibit");
  ASSERT_EQ(uninhibits.size(), 1u);
  const Variant cookie(g_variant_get_variant(uninhibits[0].child(0).get()));
  EXPECT_EQ(g_variant_get_uint32(cookie.get()), 42u);
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));
}

TEST_F(LogindHold, ABusWithoutLogindRefuses) {
  LogindPowerAssertions system;
  EXPECT_EQ(system.create(), nullptr);
}

}  // namespace
}  // namespace zulmo
