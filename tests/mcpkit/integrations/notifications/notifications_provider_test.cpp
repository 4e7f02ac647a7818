/*
 * Tests NotificationsProvider, which offers a single notification tool, and DesktopNotifications,
 * which posts the notification over D-Bus. Provider tests inject a send function (title and body
 * in, an optional failure message out) and optionally a permission probe, so argument handling and
 * result text are checked without a bus. Desktop tests run a private dbus-daemon with a dbusmock
 * notification server and read back the mock's log of Notify calls to see what was sent, hints
 * included. The server's capabilities decide whether the body is escaped, and its errors become
 * either a fixed not-allowed text or a could-not-show message.
 */
#include "mcpkit/integrations/notifications/notifications_provider.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mcpkit/dbus/dbus_connection.h"
#include "mcpkit/integrations/notifications/desktop_notifications.h"
#include "tests/support/async.h"
#include "tests/support/env_guard.h"
#include "tests/support/private_bus.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kShown = "Showed the notification on this computer.";
constexpr const char* kNoServer =
    "This computer could not show the notification: no notification server is running in this "
    "session.";

// firstText is optional; a result without text compares as the empty string.
std::string textOf(const ToolResult& result) {
  return result.firstText() ? *result.firstText() : std::string();
}

struct Posted {
  std::string title;
  std::string body;
  // Defaulted equality lets whole vectors of posts be compared in one EXPECT_EQ.
  bool operator==(const Posted&) const = default;
};

TEST(NotificationsProviderTest, ToolDefinition) {
  // A sender that always succeeds; this test only reads the tool's definition and never calls it.
  NotificationsProvider provider(
      [](std::string, std::string) -> Task<std::optional<std::string>> { co_return std::nullopt; });
  EXPECT_EQ(provider.name(), "notifications");
  const auto tools = provider.tools();
  ASSERT_EQ(tools.size(), 1u);
  const auto wire = tools[0].toJSON();
  EXPECT_EQ(wire["name"], "send_mac_notification");
  EXPECT_EQ(wire["description"],
            "Show a notification banner on this computer, to get your attention. Only \"title\" is "
            "required.");
  // The tool carries no annotations key at all, not even an empty object.
  EXPECT_FALSE(wire.contains("annotations"));
  EXPECT_EQ(wire["inputSchema"]["required"], nlohmann::json({"title"}));
  EXPECT_EQ(wire["inputSchema"]["properties"]["body"]["description"],
            "An optional line of detail under the title.");
}

TEST(NotificationsProviderTest, ReadsTitleAndBody) {
  struct Case {
    const char* label;
    JSONObject arguments;
    std::optional<Posted> posted;
    std::string text;
  };
  const std::string noTitle = "send_mac_notification needs a \"title\".";
  // The title is trimmed on both sides but the body passes untouched; a body of the wrong type
  // becomes "", while a missing, blank or non-string title fails without calling the sender.
  const Case cases[] = {
      {"title trimmed, body as given",
       {{"title", JSONValue("  Tea is ready \n")}, {"body", JSONValue("  steeped 4 min \n")}},
       Posted{"Tea is ready", "  steeped 4 min \n"},
       kShown},
      {"no body", {{"title", JSONValue("Tea")}}, Posted{"Tea", ""}, kShown},
      {"a body that is no text",
       {{"title", JSONValue("Tea")}, {"body", JSONValue(std::int64_t{4})}},
       Posted{"Tea", ""},
       kShown},
      {"blank title",
       {{"title", JSONValue(" \n\t ")}, {"body", JSONValue("x")}},
       std::nullopt,
       noTitle},
      {"no title", {{"body", JSONValue("x")}}, std::nullopt, noTitle},
      {"a title that is no text", {{"title", JSONValue(true)}}, std::nullopt, noTitle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Posted> posted;
    // Each case gets its own provider, so posted holds only what this call sent.
    NotificationsProvider provider(
        [&](std::string title, std::string body) -> Task<std::optional<std::string>> {
          posted.push_back({std::move(title), std::move(body)});
          co_return std::nullopt;
        });
    const auto result = test::runTask(provider.call("send_mac_notification", c.arguments));
    // A call fails exactly when nothing was to be posted.
    EXPECT_EQ(result.failed(), !c.posted);
    EXPECT_EQ(textOf(result), c.text);
    EXPECT_EQ(posted, c.posted ? std::vector<Posted>{*c.posted} : std::vector<Posted>{});
  }
}

TEST(NotificationsProviderTest, SendFailuresAndUnknownTools) {
  // A sender returning a string reports a failure; the second function fixes the state that both
  // permission calls report.
  NotificationsProvider provider(
      [](std::string, std::string) -> Task<std::optional<std::string>> {
        co_return std::string("Do not disturb is on.");
      },
      []() -> Task<PermissionState> { co_return PermissionState::denied; });
  const auto result =
      test::runTask(provider.call("send_mac_notification", {{"title", JSONValue("Tea")}}));
  EXPECT_TRUE(result.failed());
  // The sender's message becomes the result text unchanged, without the could-not-show prefix.
  EXPECT_EQ(textOf(result), "Do not disturb is on.");
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::denied);
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::denied);

  // An unknown name is refused, quoted in the message.
  const auto unknown = test::runTask(provider.call("send_notification", {}));
  EXPECT_TRUE(unknown.failed());
  EXPECT_EQ(textOf(unknown), "Unknown tool \"send_notification\".");
}

// The tool's way of posting: a message for the user, or nothing.
std::optional<std::string> postText(std::shared_ptr<DBusConnection> bus, const std::string& title,
                                    const std::string& body) {
  // post returns a variant whose string alternative is the failure message; any other alternative
  // counts as success and maps to nullopt.
  const auto outcome = DesktopNotifications(std::move(bus)).post({.title = title, .body = body});
  const auto* failure = std::get_if<std::string>(&outcome);
  return failure ? std::optional<std::string>(*failure) : std::nullopt;
}

TEST(DesktopNotificationsTest, EscapesMarkup) {
  // Ampersand and angle brackets are escaped; double quotes are left as they are.
  EXPECT_EQ(DesktopNotifications::escapeMarkup("Tom & Jerry <b>\"x\"</b> > 3"),
            "Tom &amp; Jerry &lt;b&gt;\"x\"&lt;/b&gt; &gt; 3");
  EXPECT_EQ(DesktopNotifications::couldNotShow("the bus went away"),
            "This computer could not show the notification: the bus went away.");
  // A reason that already ends in a period gets none added, while "the bus went away" gets one.
  EXPECT_EQ(DesktopNotifications::couldNotShow("Timed out."),
            "This computer could not show the notification: Timed out.");
}

TEST(DesktopNotificationsTest, WithoutASessionBus) {
  test::EnvGuard env;
  // nullopt unsets the variable, so the provider finds no session bus at all.
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  NotificationsProvider provider;
  const auto result =
      test::runTask(provider.call("send_mac_notification", {{"title", JSONValue("Tea")}}));
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(
      textOf(result),
      "This computer could not show the notification: there is no desktop session bus to reach a "
      "notification server.");
  // Without a bus, permission stays notRequested rather than denied.
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::notRequested);
}

// The notification server's call log, as dbusmock keeps it: (app name, icon, title, body, hints).
struct LoggedNotify {
  std::string appName;
  std::string appIcon;
  std::string title;
  std::string body;
  bool silent = false;
  std::string desktopEntry = {};
};

// Opens its own connection on each call, separate from the one the code under test uses.
std::vector<LoggedNotify> notifyCalls(const std::string& address) {
  auto bus = DBusConnection::openAddress(address);
  auto reply = bus->call(kService, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                         g_variant_new("(s)", "Notify"), 5s);
  std::vector<LoggedNotify> calls;
  const Variant list = reply.body.child(0);
  for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
    const Variant arguments = list.child(i).child(1);
    auto text = [&](std::size_t index) {
      const Variant boxed = arguments.child(index);
      const Variant inner(g_variant_get_variant(boxed.get()));
      return std::string(g_variant_get_string(inner.get(), nullptr));
    };
    // Notify's arguments are app name (0), replaces id (1), icon (2), summary (3), body (4),
    // actions (5), hints (6) and timeout (7); only 0, 2, 3 and 4 are read as strings.
    LoggedNotify call{text(0), text(2), text(3), text(4)};
    const Variant hintsBoxed = arguments.child(6);
    const Variant hints(g_variant_get_variant(hintsBoxed.get()));
    gboolean silent = FALSE;
    // silent is true only when the suppress-sound hint exists and is itself true.
    call.silent = g_variant_lookup(hints.get(), "suppress-sound", "b", &silent) && silent;
    const gchar* entry = nullptr;
    // "&s" borrows a pointer into hints, so it is copied into the string while hints is still
    // alive.
    if (g_variant_lookup(hints.get(), "desktop-entry", "&s", &entry)) call.desktopEntry = entry;
    calls.push_back(std::move(call));
  }
  return calls;
}

TEST(DesktopNotificationsTest, PostsToTheNotificationServer) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  NotificationsProvider provider;

  // The bus is there, the server is not.
  auto result =
      test::runTask(provider.call("send_mac_notification", {{"title", JSONValue("Tea")}}));
  // The bus exists but nobody owns the notifications name, which yields kNoServer.
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(textOf(result), kNoServer);
  // Permission follows whether a server is reachable: notRequested now, granted once the template
  // runs below.
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::notRequested);

  // No capabilities argument, so the template's default set applies; the escaped body below shows
  // that set includes markup.
  ASSERT_TRUE(bus->startTemplate("notification_daemon", kService))
      << "python3-dbusmock is not installed";
  EXPECT_EQ(test::runTask(provider.permissionState()), PermissionState::granted);
  EXPECT_EQ(test::runTask(provider.requestPermission()), PermissionState::granted);

  result = test::runTask(provider.call(
      "send_mac_notification",
      {{"title", JSONValue("  Tea is ready ")}, {"body", JSONValue("Green & <b>strong</b> ")}}));
  EXPECT_FALSE(result.failed()) << textOf(result);
  EXPECT_EQ(textOf(result), kShown);
  result =
      test::runTask(provider.call("send_mac_notification", {{"title", JSONValue("Title only")}}));
  EXPECT_EQ(textOf(result), kShown);

  const auto calls = notifyCalls(bus->address());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].appName, "Zulmo");
  EXPECT_EQ(calls[0].appIcon, "zulmo");  // the theme name of the app icon
  EXPECT_EQ(calls[0].title, "Tea is ready");
  // The server reads markup, so the text is escaped to show as given.
  EXPECT_EQ(calls[0].body, "Green &amp; &lt;b&gt;strong&lt;/b&gt; ");
  // Each post asks the server to play no sound.
  EXPECT_TRUE(calls[0].silent);
  EXPECT_EQ(calls[0].desktopEntry, "zulmo");  // the desktop names and treats it as Zulmo's
  EXPECT_EQ(calls[1].title, "Title only");
  // With no body given, Notify still carries an empty string.
  EXPECT_EQ(calls[1].body, "");
}

TEST(DesktopNotificationsTest, PlainTextServersGetTheBodyAsIs) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_TRUE(bus->startTemplate("notification_daemon", kService, R"({"capabilities": "body"})"))
      << "python3-dbusmock is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  auto session = DBusConnection::openAddress(bus->address());
  // Calls DesktopNotifications directly; nullopt means the post succeeded.
  EXPECT_EQ(postText(session, "Sum", "1 < 2 & 3 > 2"), std::nullopt);
  const auto calls = notifyCalls(bus->address());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "1 < 2 & 3 > 2");
}

TEST(DesktopNotificationsTest, RefusalsAndErrorsOfTheServer) {
  auto bus = test::PrivateBus::start();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not installed";
  // A bare mock object with no template, so Notify exists only once AddMethod below defines it.
  ASSERT_TRUE(bus->startMock(kService, kPath, "org.freedesktop.Notifications"))
      << "python3-dbusmock is not installed";
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  auto control = DBusConnection::openAddress(bus->address());
  // Defines Notify with its real signature and a u return, its code raising a D-Bus error with the
  // given name and message; calling it again changes what Notify raises.
  auto notifyRaises = [&](const char* error, const char* message) {
    const std::string code =
        std::string("raise dbus.exceptions.DBusException('") + message + "', name='" + error + "')";
    control->call(kService, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                  g_variant_new("(sssss)", "org.freedesktop.Notifications", "Notify",
                                "susssasa{sv}i", "u", code.c_str()),
                  5s);
  };

  notifyRaises("org.freedesktop.DBus.Error.AccessDenied", "Zulmo may not notify");
  // An AccessDenied error maps to the fixed kNotAllowed text, not to the server's message.
  EXPECT_EQ(postText(control, "Tea", "x"), std::string(DesktopNotifications::kNotAllowed));
  notifyRaises("org.freedesktop.Notifications.Error.Full", "Too many notifications");
  // Any other error passes its message through couldNotShow, which adds the trailing period.
  EXPECT_EQ(postText(control, "Tea", "x"),
            "This computer could not show the notification: Too many notifications.");
}

}  // namespace
}  // namespace zulmo
