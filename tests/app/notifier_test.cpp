/*
 * Checks the desktop notifier against a mock notification server on a private session bus. Each
 * test starts dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it, starts the python3-dbusmock
 * notification_daemon template and builds a Notifier on an asio executor with a handler for button
 * presses. A second connection then drives or reads the mock through its org.freedesktop.DBus.Mock
 * interface: it emits ActionInvoked signals and lists the Notify and CloseNotification calls the
 * mock received. Tests skip when dbus-daemon is missing and fail with a hint when the template
 * cannot start. The last test shows that post gives no id when no bus can be reached.
 */
#include "app/notifier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// The notification server's well-known name and object path; the mock serves its own control
// interface at the same path, so both kinds of call use them.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Collects the action names the notifier hands to its handler, which may run on a thread other
// than the test's, so the test can block until enough have come.
class Actions {
 public:
  void add(const std::string& action) {
    std::lock_guard lock(mutex_);
    seen_.push_back(action);
    // Every waiter is woken after each addition so wait checks its count again under the lock.
    changed_.notify_all();
  }
  // Waits until `count` actions arrived (or a generous limit passed) and gives them.
  std::vector<std::string> wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns after 10 s even if fewer actions arrived, so the caller's comparison fails instead
    // of the test hanging; the copy is taken while the lock is held.
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Makes the mock emit ActionInvoked(id, action), as a server does when a button is pressed.
// EmitSignal takes the interface, the signal name, its signature "us" and the arguments each boxed
// in a variant, hence the "av" builder.
void invoke(DBusConnection& control, std::uint32_t id, const char* action) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", g_variant_new_uint32(id));
  g_variant_builder_add(&arguments, "v", g_variant_new_string(action));
  // Passing the builder's address to g_variant_new ends the builder; the call waits up to 5 s for
  // the mock's reply.
  control.call(
      kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &arguments),
      5000ms);
}

TEST(NotifierTest, ButtonsOfOurNotificationsReachTheHandler) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  // Set before the Notifier is made, so its session-bus connection reaches the private bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  ASSERT_TRUE(bus->startTemplate("notification_daemon", kService))
      << "python3-dbusmock is not installed";

  Actions actions;
  boost::asio::io_context context;
  auto notifier = std::make_shared<Notifier>(
      context.get_executor(), [&](const std::string& action) { actions.add(action); });
  // Two notifications of one category must get distinct ids, so a button press can be matched to
  // the notification it came from.
  const auto first = notifier->post("newClient", "New app connected", "Claude just connected.");
  const auto second = notifier->post("newClient", "New app connected", "Cursor just connected.");
  const auto paused = notifier->post("serverPaused", "Paused", "Zulmo is paused.");
  ASSERT_TRUE(first && second && paused);
  EXPECT_NE(*first, *second);

  auto control = DBusConnection::openAddress(bus->address());
  invoke(*control, *first, "default");       // a click on the body: nothing
  invoke(*control, *first, "resume");        // not this category's button: nothing
  invoke(*control, 999999, "openSettings");  // not ours: nothing
  // Of the five signals only these two should reach the handler, in the order they were sent.
  invoke(*control, *second, "openSettings");
  invoke(*control, *paused, "resume");
  // wait(2) returns as soon as two actions arrived; had any of the three ignored signals been
  // delivered, it would have come first and the vector would differ.
  EXPECT_EQ(actions.wait(2), (std::vector<std::string>{"openSettings", "resume"}));

  // Each one shows the app icon, by its theme name.
  const auto calls = control->call(kService, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                   g_variant_new("(s)", "Notify"), 5000ms);
  // GetMethodCalls answers (a(tav)), a timestamp and the arguments of each Notify; child(0) is
  // that array, which must hold one entry per post.
  const Variant list = calls.body.child(0);
  ASSERT_EQ(g_variant_n_children(list.get()), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // child(1) is the argument list and child(2) the third Notify argument, the app icon in the
    // notification specification, boxed in a variant that the next line opens.
    const Variant boxed = list.child(i).child(1).child(2);
    const Variant icon(g_variant_get_variant(boxed.get()));
    EXPECT_STREQ(g_variant_get_string(icon.get(), nullptr), "zulmo");
  }
}

// The summary and body of every Notify call the mock server has seen.
std::vector<std::pair<std::string, std::string>> notified(DBusConnection& control) {
  // GetCalls lists every call the mock received as (timestamp, method, arguments); only the Notify
  // calls are kept.
  const auto reply =
      control.call(kService, kPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, 5000ms);
  std::vector<std::pair<std::string, std::string>> seen;
  GVariantIter* calls = nullptr;
  g_variant_get(reply.body.get(), "(a(tsav))", &calls);
  guint64 when = 0;
  const gchar* method = nullptr;
  GVariantIter* arguments = nullptr;
  // g_variant_iter_loop frees the previous round's values, so method and arguments are valid only
  // inside the loop; "&s" borrows the string instead of copying it.
  while (g_variant_iter_loop(calls, "(t&sav)", &when, &method, &arguments)) {
    if (std::string(method) != "Notify") continue;
    std::vector<std::string> texts;
    GVariant* argument = nullptr;
    while (g_variant_iter_loop(arguments, "v", &argument)) {
      // A non-string argument becomes an empty string so every argument keeps its position;
      // positions 3 and 4 of Notify are the summary and the body.
      texts.push_back(g_variant_is_of_type(argument, G_VARIANT_TYPE_STRING)
                          ? g_variant_get_string(argument, nullptr)
                          : "");
    }
    // A Notify with fewer than five arguments is skipped rather than read past its end.
    if (texts.size() >= 5) seen.emplace_back(texts[3], texts[4]);
  }
  g_variant_iter_free(calls);
  return seen;
}

// The app names itself: where the server reads markup the name is escaped, so it shows as given.
TEST(NotifierTest, NewAppConnectedSaysWhoReachedThisComputer) {
  struct Case {
    const char* capabilities;  // nothing: the server's usual ones, body-markup among them
    const char* name;
    const char* body;
  };
  // In the second case the notifier escapes the markup characters of the name: < becomes &lt;, >
  // becomes &gt; and & becomes &amp;, while the double quotes stay as they are.
  const Case cases[] = {
      {nullptr, "Claude", "Claude just connected to your computer for the first time."},
      {nullptr, "<b>Claude</b> & <a href=\"x\">co</a>",
       "&lt;b&gt;Claude&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;co&lt;/a&gt; just connected to your "
       "computer for the first time."},
      {"body", "<b>Claude</b> & co",
       "<b>Claude</b> & co just connected to your computer for the first time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own bus and mock, so the mock's list of calls holds only this case's
    // notification.
    auto bus = test::PrivateBus::start();
    if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
    test::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    // With capabilities "body" the template gets {"capabilities": "body"}: the server reads no
    // markup, so the third case expects the name unescaped. nullptr gives "{}" and the template's
    // usual capabilities.
    const std::string parameters =
        c.capabilities ? std::string(R"({"capabilities": ")") + c.capabilities + "\"}" : "{}";
    ASSERT_TRUE(bus->startTemplate("notification_daemon", kService, parameters))
        << "python3-dbusmock is not installed";

    boost::asio::io_context context;
    auto notifier = std::make_shared<Notifier>(context.get_executor(), [](const std::string&) {});
    notifier->newAppConnected(c.name);
    auto control = DBusConnection::openAddress(bus->address());
    std::vector<std::pair<std::string, std::string>> seen;
    // newAppConnected is not awaited here, so the mock is asked every 50 ms, at most 200 times (10
    // s), until a Notify shows up.
    for (int i = 0; i < 200 && seen.empty(); ++i) {
      seen = notified(*control);
      if (seen.empty()) std::this_thread::sleep_for(50ms);
    }
    // Exactly one notification, with the fixed summary and a body built from the name.
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, std::string>>{{"New app connected", c.body}}));
  }
}

// A desktop that shows one banner at a time would keep an app's consent question behind its "New
// app connected": the question takes the banner's place, and the app gets none afterwards.
TEST(NotifierTest, AnAppsConsentQuestionTakesThePlaceOfItsBanner) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  ASSERT_TRUE(bus->startTemplate("notification_daemon", kService))
      << "python3-dbusmock is not installed";
  boost::asio::io_context context;
  auto notifier = std::make_shared<Notifier>(context.get_executor(), [](const std::string&) {});
  auto control = DBusConnection::openAddress(bus->address());
  // Counts the mock's recorded calls of one method, asking again every 25 ms for up to 200 tries
  // (5 s) until `count` is reached, and gives the last count seen so the test can compare it.
  const auto calls = [&](const char* method, std::size_t count) {
    std::size_t seen = 0;
    for (int i = 0; i < 200; ++i) {
      const auto reply = control->call(kService, kPath, "org.freedesktop.DBus.Mock",
                                       "GetMethodCalls", g_variant_new("(s)", method), 5000ms);
      seen = g_variant_n_children(Variant(reply.body.child(0)).get());
      if (seen >= count) break;
      std::this_thread::sleep_for(25ms);
    }
    return seen;
  };
  notifier->newAppConnected("Claude");
  // The banner has gone out before the question is asked, so there is a notification to close.
  ASSERT_EQ(calls("Notify", 1), 1u);
  notifier->consentQuestion("reminders", ConsentQuestion{"reminders", "Claude", "Allow?", "x"});
  // Asking the app's question closes its banner with CloseNotification.
  EXPECT_EQ(calls("CloseNotification", 1), 1u);
  notifier->newAppConnected("Claude");
  notifier->newAppConnected("Cursor");
  // Two Notify calls are expected in all: the first banner and the second app's; the repeated
  // banner for the app already asked sends none.
  ASSERT_EQ(calls("Notify", 2), 2u);
  EXPECT_EQ(notified(*control).back().second,
            "Cursor just connected to your computer for the first time.");
  EXPECT_EQ(notified(*control).size(), 2u);
}

TEST(NotifierTest, NoBusNoNotification) {
  test::EnvGuard env;
  // The path does not exist, so connecting fails; post reports that by giving std::nullopt instead
  // of an id.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zulmo-test-bus");
  boost::asio::io_context context;
  auto notifier = std::make_shared<Notifier>(context.get_executor(), [](const std::string&) {});
  EXPECT_EQ(notifier->post("newClient", "New app connected", "x"), std::nullopt);
}

}  // namespace
}  // namespace zulmo
