#include "app/notifier.h"

#include <boost/asio/post.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/printable_text.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

// The one button of each category: its action id and title.
std::optional<std::pair<const char*, const char*>> buttonOf(const std::string& category) {
  if (category == "newClient") return std::pair{"openSettings", "Open Settings"};
  if (category == "serverPaused") return std::pair{"resume", "Resume"};
  return std::nullopt;
}

}  // namespace

Notifier::Notifier(const boost::asio::any_io_executor& io, ActionHandler onAction)
    : server_(DBusService::of(io).bus(DBusConnection::Bus::session)),
      background_(BlockingExecutors::of(io).executor(BlockingLane::background)),
      onAction_(std::move(onAction)) {}

void Notifier::newAppConnected(const std::string& name) {
  boost::asio::post(background_, [self = shared_from_this(), name] {
    // The name is the app's own word for itself: shown as given (the body is escaped where the
    // server reads markup), without characters that would reorder or hide the text.
    const auto shown = consentClientName(name);
    {
      std::lock_guard lock(self->mutex_);
      if (self->asked_.contains(shown)) return;
    }
    const auto id = self->post("newClient", "New app connected",
                               std::string(trimWhiteSpace(withoutControls(name))) +
                                   " just connected to your computer for the first time.");
    if (!id) return;
    bool withdraw = false;
    {
      std::lock_guard lock(self->mutex_);
      withdraw = self->asked_.contains(shown);
      if (!withdraw) self->newClientOf_[shown] = *id;
    }
    // Its question opened while the banner was being posted.
    if (withdraw) self->server_.close(*id);
  });
}

void Notifier::consentQuestion(const std::string&, std::optional<ConsentQuestion> question) {
  if (!question) return;
  std::optional<std::uint32_t> banner;
  {
    std::lock_guard lock(mutex_);
    asked_.insert(question->client);
    if (auto found = newClientOf_.extract(question->client)) banner = found.mapped();
  }
  if (banner) {
    boost::asio::post(background_,
                      [self = shared_from_this(), id = *banner] { self->server_.close(id); });
  }
}

std::optional<std::uint32_t> Notifier::post(const std::string& category, const std::string& title,
                                            const std::string& body) {
  if (!server_.hasBus()) return std::nullopt;
  DesktopNotifications::Notice notice{.title = title, .body = body};
  DesktopNotifications::Handlers handlers;
  if (const auto button = buttonOf(category)) {
    notice.buttons.emplace_back(button->first, button->second);
    // Only the category's own button acts.
    handlers.action = [weak = weak_from_this(),
                       button = std::string(button->first)](const std::string& action) {
      auto self = weak.lock();
      if (self && self->onAction_ && action == button) self->onAction_(button);
    };
  }
  const auto outcome = server_.post(notice, std::move(handlers));
  if (const auto* id = std::get_if<std::uint32_t>(&outcome)) return *id;
  return std::nullopt;
}

}  // namespace zulmo
