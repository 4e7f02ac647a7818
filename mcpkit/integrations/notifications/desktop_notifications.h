#pragma once
// DesktopNotifications: the desktop's notification server (org.freedesktop.Notifications on the
// session bus), the Linux side of the notification tool.
//
// Every operation talks over the session-bus connection it is given (the shared one of the
// io_context's DBusService; null when there is no session bus) and blocks for at most a few
// seconds: run it through runBlocking. Without a session bus or a notification server they report
// so; they never throw.

#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

class DBusConnection;

class DesktopNotifications {
 public:
  // The notification server on the session bus: its name, object and interface.
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";

  // The tool's texts for a refusal and for a failure with its description.
  static constexpr std::string_view kNotAllowed =
      "This computer has not allowed Zulmo to show notifications. Open the desktop's notification "
      "settings, find Zulmo, and switch its notifications on.";
  static std::string couldNotShow(std::string_view description);

  // Shows one notification from "Zulmo": the title, the body only when not empty (escaped where
  // the server reads markup, so it shows as given), no sound, shown at once. Nothing on success,
  // else the message for the user: kNotAllowed when the server refuses access, else
  // couldNotShow(...).
  static std::optional<std::string> post(DBusConnection* bus, const std::string& title,
                                         const std::string& body);

  // Whether the server reads the body as markup (advertises "body-markup"); false when it cannot
  // say.
  static bool readsMarkup(DBusConnection& bus);

  // Whether a notification server answers on the session bus.
  static bool serverAnswers(DBusConnection* bus);

  // The body as markup text: "&", "<" and ">" as entities.
  static std::string escapeMarkup(std::string_view text);
};

}  // namespace zulmo
