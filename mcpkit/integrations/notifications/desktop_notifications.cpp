#include "mcpkit/integrations/notifications/desktop_notifications.h"

#include <chrono>
#include <vector>

#include "mcpkit/core/encoding.h"
#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCallTimeout = 10s;

constexpr std::string_view kNoSession =
    "there is no desktop session bus to reach a notification server";
constexpr std::string_view kNoServer = "no notification server is running in this session";

std::vector<std::string> capabilities(DBusConnection& bus) {
  std::vector<std::string> found;
  const auto reply =
      bus.call(DesktopNotifications::kService, DesktopNotifications::kPath,
               DesktopNotifications::kInterface, "GetCapabilities", nullptr, kCallTimeout);
  const Variant list = reply.body.child(0);
  for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
    found.emplace_back(g_variant_get_string(list.child(i).get(), nullptr));
  }
  return found;
}

}  // namespace

bool DesktopNotifications::readsMarkup(DBusConnection& bus) {
  try {
    for (const auto& capability : capabilities(bus)) {
      if (capability == "body-markup") return true;
    }
  } catch (const DBusError&) {
    // A server that cannot list what it does is sent plain text; Notify reports what is wrong.
  }
  return false;
}

std::string DesktopNotifications::couldNotShow(std::string_view description) {
  std::string text = "This computer could not show the notification: " + std::string(description);
  if (!text.ends_with('.')) text += '.';
  return text;
}

std::string DesktopNotifications::escapeMarkup(std::string_view text) {
  return zulmo::escapeMarkup(text);
}

std::optional<std::string> DesktopNotifications::post(DBusConnection* bus, const std::string& title,
                                                      const std::string& body) {
  if (bus == nullptr) return couldNotShow(kNoSession);
  try {
    // D-Bus strings must be UTF-8.
    const std::string summary = repairUTF8(title);
    std::string detail = repairUTF8(body);
    if (!detail.empty() && readsMarkup(*bus)) detail = escapeMarkup(detail);

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Zulmo", 0u, "zulmo", summary.c_str(),
                                        detail.c_str(), nullptr, &hints, -1);
    bus->call(kService, kPath, kInterface, "Notify", arguments, kCallTimeout);
    return std::nullopt;
  } catch (const DBusError& error) {
    if (error.name() == "org.freedesktop.DBus.Error.AccessDenied") return std::string(kNotAllowed);
    if (error.serviceMissing()) return couldNotShow(kNoServer);
    return couldNotShow(error.what());
  } catch (const std::exception& error) {
    return couldNotShow(error.what());
  }
}

bool DesktopNotifications::serverAnswers(DBusConnection* bus) {
  if (bus == nullptr) return false;
  try {
    bus->call(kService, kPath, kInterface, "GetServerInformation", nullptr, kCallTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zulmo
