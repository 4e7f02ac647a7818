/*
 * Offers one tool that shows a notification: call() checks for a title, hands title and body to
 * the Send function, and turns its result into the tool's text or failure. permissionState() only
 * forwards to the Standing function. The defaults, deliver() and serverStanding(), each build a
 * short-lived DesktopNotifications over the session bus of the calling coroutine's io_context and
 * run it through runBlocking, so the coroutine's thread never waits on D-Bus.
 */
#include "mcpkit/integrations/notifications/notifications_provider.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "mcpkit/core/tool_args.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/notifications/desktop_notifications.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {

NotificationsProvider::NotificationsProvider(Send send, Standing standing)
    : send_(std::move(send)), standing_(std::move(standing)) {}

std::vector<ToolDefinition> NotificationsProvider::tools() const {
  ToolDefinition send;
  send.name = "send_mac_notification";
  send.description =
      "Show a notification banner on this computer, to get your attention. Only \"title\" is "
      "required.";
  // Only the title is required; a missing body is sent as an empty string.
  send.inputSchema = object(
      {
          {"title", property("string", "The bold first line of the banner.")},
          {"body", property("string", "An optional line of detail under the title.")},
      },
      {"title"});
  return {send};
}

Task<ToolResult> NotificationsProvider::call(std::string name, JSONObject arguments) {
  if (name != "send_mac_notification") co_return unknownTool(name);
  auto title = trimmedTextArgument(arguments, "title");
  // Also taken when trimmedTextArgument finds no usable title.
  if (!title) co_return ToolResult::failure("send_mac_notification needs a \"title\".");
  const std::string* body = textArgument(arguments, "body");
  // Started outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
  auto sending = send_(std::move(*title), body != nullptr ? *body : std::string());
  auto refused = co_await std::move(sending);
  // The text from Send goes to the user unchanged as the failure.
  if (refused) co_return ToolResult::failure(std::move(*refused));
  co_return ToolResult::text("Showed the notification on this computer.");
}

Task<PermissionState> NotificationsProvider::permissionState() {
  auto reading = standing_();
  co_return co_await std::move(reading);
}

Task<std::optional<std::string>> NotificationsProvider::deliver(std::string title,
                                                                std::string body) {
  auto& dbus = DBusService::of(co_await boost::asio::this_coro::executor);
  try {
    // The lambda captures title, body and dbus by reference; they live in the coroutine frame,
    // which stays until runBlocking returns.
    co_return co_await runBlocking([&] {
      DesktopNotifications server(dbus.bus(DBusConnection::Bus::session));
      // No handlers, so no subscription; the server object ends with the lambda, and the
      // notification is silent.
      const auto outcome = server.post({.title = title, .body = body, .silent = true});
      const auto* failure = std::get_if<std::string>(&outcome);
      return failure ? std::optional<std::string>(*failure) : std::nullopt;
    });
  } catch (const std::exception& error) {
    // post() never throws, so this catches failures of runBlocking itself and gives them the same
    // wording.
    co_return DesktopNotifications::couldNotShow(error.what());
  }
}

Task<PermissionState> NotificationsProvider::serverStanding() {
  auto& dbus = DBusService::of(co_await boost::asio::this_coro::executor);
  bool answers = false;
  try {
    answers = co_await runBlocking([&] {
      return DesktopNotifications(dbus.bus(DBusConnection::Bus::session)).serverAnswers();
    });
  } catch (const std::exception&) {
  }
  // A failure or exception reads as no server: notRequested, never a refusal.
  co_return answers ? PermissionState::granted : PermissionState::notRequested;
}

}  // namespace zulmo
