#pragma once
// DesktopNotifications: Zulmo's one client of the desktop's notification server
// (org.freedesktop.Notifications on the session bus). The notification tool, the consent question
// and the app's own notices all post through it: it knows the server's names, reads what the
// server can do, marks every notification as Zulmo's (the "desktop-entry" hint, so the desktop
// shows Zulmo's name and icon and applies Zulmo's notification settings), escapes the body where
// the server reads markup, and hands each notification's buttons and closing to the one who
// posted it.
//
// post(), close() and capabilities() talk to the server and block for at most a few seconds: run
// them through runBlocking or on a blocking lane, never on the D-Bus thread. They never throw.
// Handlers run on the D-Bus thread (DBusService), one at a time; they must not call back into
// this object's blocking members, and the object must not be destroyed inside one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {

class DesktopNotifications {
 public:
  // The notification server on the session bus: its name, object and interface.
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  // The desktop entry every notification names (packaging/zulmo.desktop).
  static constexpr const char* kDesktopEntry = "zulmo";
  // NotificationClosed's reason when the notification was closed through close().
  static constexpr std::uint32_t kClosedByCall = 3;

  // The tool's texts for a refusal and for a failure with its description.
  static constexpr std::string_view kNotAllowed =
      "This computer has not allowed Zulmo to show notifications. Open the desktop's notification "
      "settings, find Zulmo, and switch its notifications on.";
  static std::string couldNotShow(std::string_view description);
  // The body as markup text: "&", "<" and ">" as entities.
  static std::string escapeMarkup(std::string_view text);

  struct Notice {
    std::string title = {};
    std::string body = {};  // shown as given: escaped where the server reads markup
    std::vector<std::pair<std::string, std::string>> buttons = {};  // action id, label
    bool critical = false;  // stays on screen until answered
    bool silent = false;    // no sound
  };
  struct Handlers {
    std::function<void(const std::string& action)> action = {};  // a button, not a body click
    std::function<void(std::uint32_t reason)> closed = {};  // once; the handlers are then dropped
  };

  // `bus`: the session bus (the shared one of DBusService); null when there is none.
  explicit DesktopNotifications(std::shared_ptr<DBusConnection> bus);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  bool hasBus() const { return bus_ != nullptr; }
  // The notification's id, or the message for the user: kNotAllowed when the server refuses
  // access, else couldNotShow(...).
  std::variant<std::uint32_t, std::string> post(const Notice& notice, Handlers handlers);
  std::variant<std::uint32_t, std::string> post(const Notice& notice);
  // Takes one of our notifications off the screen; its closed handler hears kClosedByCall.
  void close(std::uint32_t id);
  // What the server says it can do ("actions", "body-markup", ...); nothing when it cannot say.
  std::optional<std::vector<std::string>> capabilities();
  bool can(std::string_view capability);
  // Whether a notification server answers.
  bool serverAnswers();

 private:
  void subscribe();
  void signal(std::uint32_t id, std::optional<std::string> action, std::uint32_t reason);

  std::shared_ptr<DBusConnection> bus_;
  std::mutex mutex_;
  bool subscribed_ = false;
  int posting_ = 0;  // posts waiting for their id: signals meanwhile are kept for them
  std::map<std::uint32_t, Handlers> handlers_;
  std::vector<std::tuple<std::uint32_t, std::optional<std::string>, std::uint32_t>> early_;
  DBusConnection::Subscription actions_;
  DBusConnection::Subscription closed_;
};

}  // namespace zulmo
