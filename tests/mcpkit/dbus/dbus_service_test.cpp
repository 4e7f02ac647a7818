/*
 * Tests DBusService, taken per executor through DBusService::of. It hands out one shared
 * DBusConnection per bus type and opens a fresh one when the bus address in the environment
 * changes. It gives null while no bus is reachable. Signals from both buses are delivered on a
 * single thread that is not the caller's. After join, the connections still make calls and still
 * accept new subscriptions.
 */
#include "mcpkit/dbus/dbus_service.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
using Bus = DBusConnection::Bus;

TEST(DBusService, OneConnectionPerBusUntilTheAddressChanges) {
  auto first = test::PrivateBus::start();
  if (!first) GTEST_SKIP() << "dbus-daemon is not installed";
  auto second = test::PrivateBus::start();
  ASSERT_NE(second, nullptr);
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", first->address());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", second->address());
  // The context is never run here; the service is only reached through its executor.
  boost::asio::io_context context;
  auto& service = DBusService::of(context.get_executor());

  // Asking twice with the same address returns the same connection, which the comparison of the
  // shared pointers checks.
  const auto session = service.bus(Bus::session);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(service.bus(Bus::session), session);
  const auto system = service.bus(Bus::system);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(system, session);
  EXPECT_EQ(service.bus(Bus::system), system);

  // The environment names another session bus: the next caller gets a connection to it.
  env.set("DBUS_SESSION_BUS_ADDRESS", second->address());
  // Only the environment changed, yet the next call opens a new connection to the other bus. The
  // old session pointer is still held by the test, so it stays alive.
  const auto moved = service.bus(Bus::session);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, session);
  EXPECT_EQ(service.bus(Bus::session), moved);

  // The bus goes away: nothing is handed out until one is there again.
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // With the address removed, or pointing at nothing, bus() gives null rather than the earlier
  // connection.
  EXPECT_EQ(service.bus(Bus::session), nullptr);
  env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_EQ(service.bus(Bus::system), nullptr);
}

TEST(DBusService, SignalsOfBothBusesArriveOnOneThreadUntilJoined) {
  auto session = test::PrivateBus::start();
  if (!session) GTEST_SKIP() << "dbus-daemon is not installed";
  auto system = test::PrivateBus::start();
  ASSERT_NE(system, nullptr);
  for (auto* bus : {session.get(), system.get()}) {
    ASSERT_TRUE(bus->startMock("org.example.Test", "/org/example/Test", "org.example.Test"))
        << "python3-dbusmock is not installed";
  }
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", session->address());
  env.set("DBUS_SYSTEM_BUS_ADDRESS", system->address());
  boost::asio::io_context context;
  auto& service = DBusService::of(context.get_executor());

  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  std::size_t heard = 0;
  // Records the id of the delivering thread, so the set shows how many distinct threads carried
  // the signals.
  auto onPing = [&](const std::string&, const std::string&, const Variant&) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    ++heard;
    arrived.notify_all();
  };
  auto emit = [](DBusConnection& bus) {
    GVariant* item = g_variant_new_variant(g_variant_new_string("ping"));
    bus.call("org.example.Test", "/org/example/Test", "org.freedesktop.DBus.Mock", "EmitSignal",
             g_variant_new("(sss@av)", "org.example.Test", "Ping", "s",
                           g_variant_new_array(G_VARIANT_TYPE_VARIANT, &item, 1)),
             5s);
  };
  // Both subscriptions share one callback, and their handles must stay alive until the signals
  // arrive.
  auto onSession = service.bus(Bus::session)->subscribe("", "org.example.Test", "Ping", "", onPing);
  auto onSystem = service.bus(Bus::system)->subscribe("", "org.example.Test", "Ping", "", onPing);
  emit(*service.bus(Bus::session));
  emit(*service.bus(Bus::system));
  {
    std::unique_lock lock(mutex);
    // Two connections, yet both signals came on one thread, and that thread is not the test's own.
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return heard == 2; }));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }

  // Joined, the connections still call; a subscription made now is kept without a thread.
  service.join();
  // The test does not wait for the late Ping; it checks only that calls and a new subscription
  // still succeed after join.
  EXPECT_FALSE(service.bus(Bus::session)->uniqueName().empty());
  auto late = service.bus(Bus::session)->subscribe("", "org.example.Test", "Ping", "", onPing);
  emit(*service.bus(Bus::session));
}

}  // namespace
}  // namespace zulmo
