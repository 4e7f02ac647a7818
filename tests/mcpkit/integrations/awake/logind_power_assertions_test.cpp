/*
 * Tests the logind-based sleep assertion against a private dbus-daemon, with python3-dbusmock
 * acting as logind and as desktop session managers. Each test points both the system and session
 * bus addresses at that one daemon and builds the assertion over an IoThread's executor. It then
 * reads what the services saw: logind's ListInhibitors for its lock, and the mock's GetMethodCalls
 * for desktop Inhibit and release calls. A hold is created through the awake tool provider or
 * directly with create(). It ends when its handle is reset, when a newer hold replaces it, or when
 * it runs out.
 */
#include "mcpkit/integrations/awake/logind_power_assertions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/awake/awake_provider.h"
#include "tests/mcpkit/integrations/awake/awake_test_support.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Bus name of logind: it is passed with the logind template and is the destination of every
// ListInhibitors call.
constexpr const char* kLogin = "org.freedesktop.login1";

// One row of ListInhibitors, keeping only the four strings the tests compare; uid and pid are read
// and dropped.
struct Inhibitor {
  std::string what, who, why, mode;
};

// logind's ListInhibitors: a(ssssuu) of what, who, why, mode, uid, pid.
std::vector<Inhibitor> inhibitors(DBusConnection& bus) {
  // The call takes no arguments (nullptr) and a five-second limit. The reply body is a one-element
  // tuple whose child 0 is the inhibitor array.
  auto reply = bus.call(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "ListInhibitors", nullptr, 5s);
  std::vector<Inhibitor> list;
  const Variant array = reply.body.child(0);
  for (std::size_t i = 0; i < g_variant_n_children(array.get()); ++i) {
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    // The &s formats borrow pointers into the array's own data rather than copying. Each string
    // therefore becomes a std::string in push_back while array is still alive.
    g_variant_get_child(array.get(), i, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid);
    list.push_back({what, who, why, mode});
  }
  return list;
}

// Starts a private dbus-daemon and points both bus addresses at it. Logind, looked up on the
// system bus, and desktop managers, on the session bus, are then reached through the same daemon.
// Tests are skipped, not failed, when dbus-daemon is absent.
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
  // A failed startTemplate is reported with the dbusmock hint, since that is what it needs.
  ASSERT_TRUE(bus_->startTemplate("logind", kLogin)) << "python3-dbusmock is not installed";
  // A separate connection on the redirected system bus, used only to read logind's inhibitor list.
  auto observer = DBusConnection::open(DBusConnection::Bus::system);
  ASSERT_NE(observer, nullptr);

  test::IoThread io;
  auto assertion = std::make_shared<SleepAssertion>(
      std::make_shared<LogindPowerAssertions>(DBusService::of(io.executor())), io.executor());
  AwakeProvider provider(assertion, [] { return std::int64_t{0}; });

  // When the call fails, firstText holds its error text, which is printed to explain the failure.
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
  // The old lock's release can land after the call returns, so the count is polled until it
  // settles at one instead of being read once.
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).size() == 1; }));

  EXPECT_EQ(*test::runTask(provider.call("let_mac_sleep", {})).firstText(),
            "This computer can fall asleep normally again.");
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));

  // A hold that runs out releases its lock by itself.
  ASSERT_TRUE(test::runTask(assertion->holdFor(100ms, systemNow())));
  // Read straight away, before the 100 ms have passed.
  EXPECT_EQ(inhibitors(*observer).size(), 1u);
  // Polled until expiry has removed the lock, with no release call from the test.
  EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));
  // After expiry, the status reports no hold, with null minutes and a null end time.
  EXPECT_EQ(*test::runTask(provider.call("mac_awake_status", {})).firstText(),
            R"({"awake_hold":false,"minutes_left":null,"source":"Zulmo","until":null})");
}

// The calls a plain dbusmock object recorded for `method`: each one's arguments.
std::vector<Variant> callsOf(DBusConnection& bus, const char* name, const char* path,
                             const char* method) {
  // GetMethodCalls takes a method name and returns every call the mock has recorded for it.
  auto reply = bus.call(name, path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                        g_variant_new("(s)", method), 5s);
  std::vector<Variant> calls;
  const Variant list = reply.body.child(0);  // a(tav)
  for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
    // Element 0 of each (tav) is a timestamp and element 1 the av of arguments. Each argument
    // stays wrapped in a variant, which callers unwrap with g_variant_get_variant.
    calls.push_back(list.child(i).child(1));
  }
  return calls;
}

// Desktops that suspend an idle session themselves are asked to hold off suspend only: GNOME's
// idle inhibit would also keep the screen from blanking and locking.
TEST_F(LogindHold, DesktopsAreAskedToHoldOffSuspendOnly) {
  // Describes one desktop service: its bus name, path and interface, the signature of its Inhibit,
  // the name of its release method, and the expected Inhibit arguments in g_variant_print's typed
  // form.
  struct Case {
    const char* name;
    const char* path;
    const char* interface;
    const char* inhibitSignature;
    const char* release;
    std::vector<std::string> arguments;  // what Inhibit is called with, as text
  };
  const Case cases[] = {
      {"org.gnome.SessionManager",
       "/org/gnome/SessionManager",
       "org.gnome.SessionManager",
       "susu",
       "Uninhibit",
       {"'zulmo'", "uint32 0", "'Zulmo is keeping this computer awake'", "uint32 4"}},
      {"org.freedesktop.PowerManagement",
       "/org/freedesktop/PowerManagement/Inhibit",
       "org.freedesktop.PowerManagement.Inhibit",
       "ss",
       "UnInhibit",
       {"'Zulmo'", "'Zulmo is keeping this computer awake'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own daemon and fresh mocks, so recorded calls and logind's lock cannot
    // carry over from the previous case.
    auto bus = test::PrivateBus::start();
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    ASSERT_TRUE(bus->startTemplate("logind", kLogin)) << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus->startMock(c.name, c.path, c.interface));
    auto observer = DBusConnection::open(DBusConnection::Bus::session);
    ASSERT_NE(observer, nullptr);
    // AddMethod with an empty interface adds to the mock's main interface. Inhibit answers cookie
    // 42, which the release check later expects back.
    observer->call(c.name, c.path, "org.freedesktop.DBus.Mock", "AddMethod",
                   g_variant_new("(sssss)", "", "Inhibit", c.inhibitSignature, "u", "ret = 42"),
                   5s);
    // The release method takes the cookie and returns nothing.
    observer->call(c.name, c.path, "org.freedesktop.DBus.Mock", "AddMethod",
                   g_variant_new("(sssss)", "", c.release, "u", "", ""), 5s);

    test::IoThread io;
    auto system = std::make_shared<LogindPowerAssertions>(DBusService::of(io.executor()));
    // create() must send exactly one Inhibit to the desktop service and also take logind's lock.
    auto hold = system->create();
    ASSERT_NE(hold, nullptr);
    const auto inhibits = callsOf(*observer, c.name, c.path, "Inhibit");
    ASSERT_EQ(inhibits.size(), 1u);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < g_variant_n_children(inhibits[0].get()); ++i) {
      const Variant argument(g_variant_get_variant(inhibits[0].child(i).get()));
      // TRUE adds type annotations, so uint32 values print as "uint32 0" and strings in single
      // quotes, matching the case table.
      gchar* text = g_variant_print(argument.get(), TRUE);
      arguments.emplace_back(text);
      g_free(text);
    }
    EXPECT_EQ(arguments, c.arguments);
    // While the hold lives, no release has been sent.
    EXPECT_TRUE(callsOf(*observer, c.name, c.path, c.release).empty());
    ASSERT_EQ(inhibitors(*observer).size(), 1u);  // and logind's idle lock

    // Destroying the hold sends the release. The test expects it to have gone out by the time
    // reset() returns, while logind's lock is polled.
    hold.reset();
    const auto releases = callsOf(*observer, c.name, c.path, c.release);
    ASSERT_EQ(releases.size(), 1u);
    const Variant cookie(g_variant_get_variant(releases[0].child(0).get()));
    // The cookie sent back is the 42 that the mock's Inhibit returned.
    EXPECT_EQ(g_variant_get_uint32(cookie.get()), 42u);
    EXPECT_TRUE(test::eventually([&] { return inhibitors(*observer).empty(); }));
  }
}

// A release the session manager did not answer leaves its inhibit standing: the next hold ends it
// first, so a silent service never keeps the screen or suspend held for the rest of the run.
TEST_F(LogindHold, AnInhibitLeftStandingIsEndedAtTheNextHold) {
  constexpr const char* kManager = "org.gnome.SessionManager";
  constexpr const char* kPath = "/org/gnome/SessionManager";
  // Only the session manager mock is started here, with no logind template, and create() must
  // still succeed.
  ASSERT_TRUE(bus_->startMock(kManager, kPath, kManager)) << "python3-dbusmock is not installed";
  auto observer = DBusConnection::open(DBusConnection::Bus::session);
  ASSERT_NE(observer, nullptr);
  // Inhibit hands out 41, 42 and so on from a counter kept on the mock object.
  observer->call(kManager, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                 g_variant_new("(sssss)", "", "Inhibit", "susu", "u",
                               "self.cookie = getattr(self, 'cookie', 40) + 1\nret = self.cookie"),
                 5s);
  // The first Uninhibit gets no answer.
  observer->call(kManager, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                 g_variant_new("(sssss)", "", "Uninhibit", "u", "",
                               "if not getattr(self, 'silent', False):\n"
                               "    self.silent = True\n"
                               "    raise dbus.exceptions.DBusException('no answer', "
                               "name='org.freedesktop.DBus.Error.NoReply')"),
                 5s);
  // Cookies of every recorded Uninhibit, in call order. A call that raised is recorded too, which
  // is why 41 appears twice.
  const auto released = [&] {
    std::vector<guint32> cookies;
    for (const auto& call : callsOf(*observer, kManager, kPath, "Uninhibit")) {
      const Variant cookie(g_variant_get_variant(call.child(0).get()));
      cookies.push_back(g_variant_get_uint32(cookie.get()));
    }
    return cookies;
  };

  test::IoThread io;
  auto system = std::make_shared<LogindPowerAssertions>(DBusService::of(io.executor()));
  auto first = system->create();
  ASSERT_NE(first, nullptr);
  first.reset();  // unanswered: inhibit 41 still stands
  EXPECT_EQ(released(), (std::vector<guint32>{41}));
  // Before a new Inhibit returns 42, create() repeats Uninhibit(41), which is now answered.
  auto second = system->create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(released(), (std::vector<guint32>{41, 41}));
  second.reset();
  // Only the second hold's cookie 42 is added; 41 is not sent a third time.
  EXPECT_EQ(released(), (std::vector<guint32>{41, 41, 42}));
}

// With nothing started on the private bus, neither logind nor a desktop manager answers, and
// create() gives nullptr.
TEST_F(LogindHold, ABusWithoutLogindRefuses) {
  test::IoThread io;
  auto system = std::make_shared<LogindPowerAssertions>(DBusService::of(io.executor()));
  EXPECT_EQ(system->create(), nullptr);
}

}  // namespace
}  // namespace zulmo
