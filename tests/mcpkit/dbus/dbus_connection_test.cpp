/*
 * Exercises DBusConnection against private bus daemons started by test::PrivateBus. Opening by bus
 * type takes the address from the environment and gives null when no bus is reachable. Calls
 * return the reply body together with any passed file descriptors, and failures throw DBusError
 * carrying their D-Bus error name. Signal subscriptions and served objects stay in effect only
 * while the handle returned for them is held. Each test is skipped when dbus-daemon is absent and
 * fails when the mock service package is missing.
 */
#include "mcpkit/dbus/dbus_connection.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// The well-known name, object path and interface of the login manager that the mock template below
// serves.
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// ListInhibitors replies with a tuple whose first child is the array of inhibitors, so its child
// count is the number of holds.
std::size_t inhibitorCount(DBusConnection& bus) {
  auto reply = bus.call(kLogin, kLoginPath, kManager, "ListInhibitors", nullptr, 5s);
  return g_variant_n_children(reply.body.child(0).get());
}

TEST(DBusConnection, NoBusIsNullNotAFailure) {
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // With the session address unset, and the system address pointing at a missing socket, open
  // returns null rather than throwing.
  EXPECT_EQ(DBusConnection::open(DBusConnection::Bus::session), nullptr);
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_EQ(DBusConnection::open(DBusConnection::Bus::system), nullptr);
}

TEST(DBusConnection, CallsPassDescriptorsAndReportErrorsByName) {
  auto bus = test::PrivateBus::start();
  // start gives null when the daemon cannot be run, so the test is skipped instead of failed.
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  auto system = DBusConnection::open(DBusConnection::Bus::system);
  ASSERT_NE(system, nullptr);
  EXPECT_FALSE(system->uniqueName().empty());

  // Before the service runs: a missing service, by name.
  try {
    // Nothing owns the name yet, so the call fails and serviceMissing identifies that case.
    system->call(kLogin, kLoginPath, kManager, "ListInhibitors", nullptr, 5s);
    ADD_FAILURE() << "no error";
  } catch (const DBusError& error) {
    EXPECT_TRUE(error.serviceMissing()) << error.name();
  }

  ASSERT_TRUE(bus->startTemplate("logind", kLogin)) << "python3-dbusmock is not installed";
  // The Inhibit reply carries one file descriptor, and the hold lasts as long as that descriptor
  // stays open.
  auto reply = system->call(kLogin, kLoginPath, kManager, "Inhibit",
                            g_variant_new("(ssss)", "idle:sleep", "Zulmo", "testing", "block"), 5s);
  ASSERT_EQ(reply.fds.size(), 1u);
  EXPECT_TRUE(reply.fds[0].valid());
  EXPECT_EQ(inhibitorCount(*system), 1u);

  // Closing the descriptor releases the hold.
  reply.fds.clear();
  // The release is seen by the service only after the close, so the count is polled every 10 ms
  // for up to five seconds.
  std::size_t count = 1;
  for (int i = 0; i < 500 && count != 0; ++i) {
    std::this_thread::sleep_for(10ms);
    count = inhibitorCount(*system);
  }
  EXPECT_EQ(count, 0u);

  try {
    system->call(kLogin, kLoginPath, kManager, "NoSuchMethod", nullptr, 5s);
    ADD_FAILURE() << "no error";
  } catch (const DBusError& error) {
    // With the service running, an unknown method is a different error and not a missing service.
    EXPECT_FALSE(error.serviceMissing()) << error.name();
    EXPECT_NE(error.name().find("UnknownMethod"), std::string::npos) << error.name();
  }
}

TEST(DBusConnection, SignalsArriveUntilTheSubscriptionEnds) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_TRUE(bus->startMock("org.example.Test", "/org/example/Test", "org.example.Test"))
      << "python3-dbusmock is not installed";
  auto listener = DBusConnection::openAddress(bus->address());
  auto sender = DBusConnection::openAddress(bus->address());
  ASSERT_TRUE(listener && sender);

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> heard;
  // Empty sender and path match any. The callback and the test share heard, so it is guarded by
  // the mutex, and the test waits for it through the condition variable.
  auto subscription = listener->subscribe(
      "", "org.example.Test", "Ping", "",
      [&](const std::string&, const std::string& path, const Variant& parameters) {
        const gchar* text = nullptr;
        g_variant_get(parameters.get(), "(&s)", &text);
        std::lock_guard lock(mutex);
        heard.push_back(path + " " + text);
        arrived.notify_all();
      });
  // The mock's EmitSignal takes the interface, the signal name, its signature and the arguments as
  // an array of variants, so the string is wrapped in a one-element av.
  auto emit = [&](const char* text) {
    GVariant* item = g_variant_new_variant(g_variant_new_string(text));
    sender->call("org.example.Test", "/org/example/Test", "org.freedesktop.DBus.Mock", "EmitSignal",
                 g_variant_new("(sss@av)", "org.example.Test", "Ping", "s",
                               g_variant_new_array(G_VARIANT_TYPE_VARIANT, &item, 1)),
                 5s);
  };
  emit("one");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return !heard.empty(); }));
  }
  EXPECT_EQ(heard, std::vector<std::string>{"/org/example/Test one"});

  // Dropping the subscription handle ends it, so the second Ping must not reach the callback.
  subscription.reset();
  emit("two");
  // A round trip through the listener's connection: anything sent before it has been delivered.
  listener->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                 nullptr, 5s);
  // Read under the lock after the round trip: a late delivery of two would show up as a second
  // entry.
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard.size(), 1u);
}

// A served object gets each call with its sender; a call of another signature, or after the
// object's end, fails at the caller.
TEST(DBusConnection, ServedObjectsHearCallsWithTheirSenderUntilTheyEnd) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  auto server = DBusConnection::openAddress(bus->address());
  auto caller = DBusConnection::openAddress(bus->address());
  ASSERT_TRUE(server && caller);
  std::vector<std::string> heard;  // delivered before the call's reply
  // The handler gets the caller's unique name, the method name and the parameters tuple, whose
  // first child is the word.
  auto served = server->serve(
      "/org/example/Box",
      "<interface name='org.example.Box'><method name='Put'>"
      "<arg name='word' type='s' direction='in'/></method></interface>",
      [&](const std::string& sender, const std::string& method, const Variant& parameters) {
        heard.push_back(sender + " " + method + " " +
                        g_variant_get_string(parameters.child(0).get(), nullptr));
      });
  const auto put = [&](GVariant* arguments) {
    caller->call(server->uniqueName(), "/org/example/Box", "org.example.Box", "Put", arguments, 5s);
  };
  put(g_variant_new("(s)", "apple"));
  EXPECT_EQ(heard, std::vector<std::string>{caller->uniqueName() + " Put apple"});
  // An int where the introspection XML declares a string is rejected before the handler; the final
  // size check proves the handler never saw it.
  EXPECT_THROW(put(g_variant_new("(i)", 7)), DBusError);
  served.reset();
  // Once served is reset the object is no longer exported, so the same well-formed call fails too.
  EXPECT_THROW(put(g_variant_new("(s)", "pear")), DBusError);
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
}  // namespace zulmo
