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
  EXPECT_EQ(list[0].what, "idle:sleep");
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

TEST_F(LogindHold, ABusWithoutLogindRefuses) {
  LogindPowerAssertions system;
  EXPECT_EQ(system.create(), nullptr);
}

}  // namespace
}  // namespace zulmo
