/*
 * Wraps the desktop notification server on the session bus. post() builds Notify's arguments
 * (UTF-8-repaired text, a body escaped where the server reads markup, buttons as id/label pairs,
 * hints), calls the server with a time limit, and turns every failure into a message for the user.
 * When handlers are given, it subscribes once to ActionInvoked and NotificationClosed, and
 * signal() routes each signal by id to the handlers stored once Notify has returned that id. While
 * a post waits for its id, signals for unknown ids are kept in early_ and replayed afterwards, so
 * a click that comes before Notify's reply is not lost. The shared state sits under mutex_, and
 * handlers run outside it.
 */
#include "mcpkit/integrations/notifications/desktop_notifications.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// Bounds every call to the server, so a server that hangs holds a blocking lane for at most ten
// seconds.
constexpr std::chrono::milliseconds kCallTimeout = 10s;
constexpr std::uint8_t kCriticalUrgency = 2;
// Signals for notifications of ours whose Notify has not answered yet; others' are dropped.
constexpr std::size_t kMaxEarlySignals = 64;

constexpr std::string_view kNoSession =
    "there is no desktop session bus to reach a notification server";
constexpr std::string_view kNoServer = "no notification server is running in this session";

}  // namespace

DesktopNotifications::DesktopNotifications(std::shared_ptr<DBusConnection> bus)
    : bus_(std::move(bus)) {}

// Both subscription callbacks capture this; resetting them in the body drops them before any
// member they use is destroyed.
DesktopNotifications::~DesktopNotifications() {
  actions_.reset();
  closed_.reset();
}

// E.g. "timed out" gives "This computer could not show the notification: timed out."; a
// description already ending in '.' gets no second one.
std::string DesktopNotifications::couldNotShow(std::string_view description) {
  std::string text = "This computer could not show the notification: " + std::string(description);
  if (!text.ends_with('.')) text += '.';
  return text;
}

std::string DesktopNotifications::escapeMarkup(std::string_view text) {
  return zulmo::escapeMarkup(text);
}

// Any failure (no bus, an error reply, the timeout, an unexpected reply) gives nullopt, not an
// empty list.
std::optional<std::vector<std::string>> DesktopNotifications::capabilities() {
  if (!bus_) return std::nullopt;
  try {
    std::vector<std::string> found;
    const auto reply =
        bus_->call(kService, kPath, kInterface, "GetCapabilities", nullptr, kCallTimeout);
    const Variant list = reply.body.child(0);
    for (std::size_t i = 0; i < g_variant_n_children(list.get()); ++i) {
      found.emplace_back(g_variant_get_string(list.child(i).get(), nullptr));
    }
    return found;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Asks the server again on every call, one blocking round trip; a server that cannot say counts as
// unable.
bool DesktopNotifications::can(std::string_view capability) {
  const auto found = capabilities();
  return found && std::find(found->begin(), found->end(), capability) != found->end();
}

// The reply itself is ignored: only whether the call succeeds matters.
bool DesktopNotifications::serverAnswers() {
  if (!bus_) return false;
  try {
    bus_->call(kService, kPath, kInterface, "GetServerInformation", nullptr, kCallTimeout);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// subscribed_ is set under the lock before subscribing, so two first posts do not subscribe twice;
// the bus calls run outside the lock.
void DesktopNotifications::subscribe() {
  {
    std::lock_guard lock(mutex_);
    if (subscribed_) return;
    subscribed_ = true;
  }
  auto actions =
      bus_->subscribe(kService, kInterface, "ActionInvoked", kPath,
                      [this](const std::string&, const std::string&, const Variant& parameters) {
                        std::uint32_t id = 0;
                        const gchar* action = nullptr;
                        // "&s" borrows the string from the variant, so it is copied before the
                        // variant goes; a null action becomes "".
                        g_variant_get(parameters.get(), "(u&s)", &id, &action);
                        signal(id, std::string(action != nullptr ? action : ""), 0);
                      });
  auto closed =
      bus_->subscribe(kService, kInterface, "NotificationClosed", kPath,
                      [this](const std::string&, const std::string&, const Variant& parameters) {
                        std::uint32_t id = 0;
                        std::uint32_t reason = 0;
                        g_variant_get(parameters.get(), "(uu)", &id, &reason);
                        // A closing carries no action: nullopt is what tells signal() it is a
                        // closing.
                        signal(id, std::nullopt, reason);
                      });
  std::lock_guard lock(mutex_);
  actions_ = std::move(actions);
  closed_ = std::move(closed);
}

void DesktopNotifications::signal(std::uint32_t id, std::optional<std::string> action,
                                  std::uint32_t reason) {
  Handlers handlers;
  {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) {
      // An unknown id is kept only while some post awaits its reply, and at most 64 of them; all
      // others are dropped.
      if (posting_ > 0 && early_.size() < kMaxEarlySignals) early_.emplace_back(id, action, reason);
      return;
    }
    // A button leaves the handlers in place for further presses; a closing moves them out and
    // erases them, so closed runs once and later signals for that id go nowhere.
    if (action) {
      handlers = found->second;
    } else {
      handlers = std::move(found->second);
      handlers_.erase(found);
    }
  }
  if (action) {
    // A click on the body ("default") is no button.
    if (handlers.action && *action != "default") handlers.action(*action);
  } else if (handlers.closed) {
    handlers.closed(reason);
  }
}

std::variant<std::uint32_t, std::string> DesktopNotifications::post(const Notice& notice,
                                                                    Handlers handlers) {
  // No session bus: the message, without any call.
  if (!bus_) return couldNotShow(kNoSession);
  // A post without handlers neither subscribes nor counts in posting_, so its early signals are
  // never kept.
  const bool listens = handlers.action || handlers.closed;
  if (listens) subscribe();
  // D-Bus strings must be UTF-8; the body shows as given, also where the server reads markup.
  const std::string summary = repairUTF8(notice.title);
  std::string detail = repairUTF8(notice.body);
  // Escaped only where the server reads markup; elsewhere the entities would show literally.
  if (!detail.empty() && can("body-markup")) detail = escapeMarkup(detail);

  // The actions array is flat: id, label, id, label, in the order of notice.buttons.
  GVariantBuilder buttons;
  g_variant_builder_init(&buttons, G_VARIANT_TYPE("as"));
  for (const auto& [id, label] : notice.buttons) {
    g_variant_builder_add(&buttons, "s", id.c_str());
    g_variant_builder_add(&buttons, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  if (notice.critical) {
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCriticalUrgency));
  }
  if (notice.silent) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  // Notify's arguments: app name, 0 to replace nothing, icon, summary, body, actions, hints, and
  // the expiry: 0 (never) for critical notices, -1 (the server's default) for the rest.
  GVariant* arguments =
      g_variant_new("(susssasa{sv}i)", "Zulmo", 0u, kDesktopEntry, summary.c_str(), detail.c_str(),
                    &buttons, &hints, notice.critical ? 0 : -1);
  if (listens) {
    std::lock_guard lock(mutex_);
    // Raised before the call, so the signals that arrive before the reply are kept for it.
    ++posting_;
  }
  std::variant<std::uint32_t, std::string> outcome;
  try {
    const auto reply = bus_->call(kService, kPath, kInterface, "Notify", arguments, kCallTimeout);
    std::uint32_t id = 0;
    g_variant_get(reply.body.get(), "(u)", &id);
    outcome = id;
  } catch (const DBusError& error) {
    // A refusal gets the fixed kNotAllowed text, a missing service kNoServer, and any other error
    // its own description.
    if (error.name() == "org.freedesktop.DBus.Error.AccessDenied") {
      outcome = std::string(kNotAllowed);
    } else if (error.serviceMissing()) {
      outcome = couldNotShow(kNoServer);
    } else {
      outcome = couldNotShow(error.what());
    }
  } catch (const std::exception& error) {
    outcome = couldNotShow(error.what());
  }
  if (!listens) return outcome;
  // Signals that came before Notify's reply told which notification is ours.
  std::vector<std::tuple<std::uint32_t, std::optional<std::string>, std::uint32_t>> replay;
  {
    std::lock_guard lock(mutex_);
    // A failed post stores no handlers; its early signals are dropped with the rest once no post
    // is waiting.
    --posting_;
    if (const auto* id = std::get_if<std::uint32_t>(&outcome)) {
      handlers_[*id] = std::move(handlers);
      for (const auto& early : early_) {
        if (std::get<0>(early) == *id) replay.push_back(early);
      }
    }
    // Cleared only when no other post waits, since early_ may still hold signals for their ids.
    if (posting_ == 0) early_.clear();
  }
  // Replayed outside the lock through signal(), which now finds the handlers; a replayed closing
  // erases them as usual.
  for (auto& [id, action, reason] : replay) signal(id, std::move(action), reason);
  return outcome;
}

std::variant<std::uint32_t, std::string> DesktopNotifications::post(const Notice& notice) {
  return post(notice, Handlers{});
}

void DesktopNotifications::close(std::uint32_t id) {
  // No bus: nothing was ever posted, so there is nothing to close.
  if (!bus_) return;
  try {
    bus_->call(kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
               kCallTimeout);
  } catch (const std::exception&) {
    // Gone already, or no server: nothing is left to close.
  }
}

}  // namespace zulmo
