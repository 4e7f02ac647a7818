#pragma once
// NotificationsProvider ("notifications"): send_mac_notification shows a notification on this
// machine so an AI app can get the user's attention. It posts through its Send function (by
// default deliver(), the desktop's notification server) and keeps no state; overlapping calls post
// independent notifications.

#include <functional>
#include <optional>
#include <string>

#include "mcpkit/core/tool_provider.h"

namespace zulmo {

class NotificationsProvider : public ToolProvider {
 public:
  // Posts one notification: nothing on success, else the message for the user.
  using Send = std::function<Task<std::optional<std::string>>(std::string title, std::string body)>;
  // The standing shown in the settings window.
  using Standing = std::function<Task<PermissionState>()>;

  explicit NotificationsProvider(Send send = deliver, Standing standing = serverStanding);

  std::string name() const override { return "notifications"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

  // DesktopNotifications::post on the blocking pool, over the session bus of the calling
  // coroutine's io_context (DBusService).
  static Task<std::optional<std::string>> deliver(std::string title, std::string body);
  // granted when a notification server answers on the session bus, else notRequested: there is
  // nobody to ask until one runs.
  static Task<PermissionState> serverStanding();

 private:
  Send send_;
  Standing standing_;
};

}  // namespace zulmo
