/*
 * Posts the app's desktop notifications from the background lane and keeps, under mutex_, which
 * banner id belongs to what. newAppConnected and consentQuestion meet in asked_ and newClientOf_:
 * a question recorded before or during the posting of a new-app banner suppresses or closes it.
 * post() records connection requests by id in requests_, and endConnectionRequest finds and closes
 * them. Button handlers hold only a weak pointer.
 */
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
  // Categories not listed get no button and no action handler in post().
  if (category == "newClient") return std::pair{"openSettings", "Open Settings"};
  if (category == "serverPaused") return std::pair{"resume", "Resume"};
  return std::nullopt;
}

// An app's own word for itself, shown as given (the body is escaped where the server reads
// markup), without characters that would reorder or hide the text.
std::string shownName(const std::string& name) {
  return std::string(trimWhiteSpace(withoutControls(name)));
}

}  // namespace

Notifier::Notifier(const boost::asio::any_io_executor& io, ActionHandler onAction)
    : server_(DBusService::of(io).bus(DBusConnection::Bus::session)),
      background_(BlockingExecutors::of(io).executor(BlockingLane::background)),
      onAction_(std::move(onAction)) {}

void Notifier::newAppConnected(const std::string& name) {
  boost::asio::post(background_, [self = shared_from_this(), name] {
    // Keyed by consentClientName(name), the form compared against asked_ and stored in
    // newClientOf_.
    const auto asked = consentClientName(name);
    {
      std::lock_guard lock(self->mutex_);
      // First check: an app whose question already opened gets no banner.
      if (self->asked_.contains(asked)) return;
    }
    // The lock is not held here, because post() waits for the server's answer.
    const auto id =
        self->post("newClient", "New app connected",
                   shownName(name) + " just connected to your computer for the first time.");
    if (!id) return;
    bool withdraw = false;
    {
      std::lock_guard lock(self->mutex_);
      // Second check: the question may have opened while the banner was posted; then it is closed
      // instead of recorded.
      withdraw = self->asked_.contains(asked);
      if (!withdraw) self->newClientOf_[asked] = *id;
    }
    // Its question opened while the banner was being posted.
    if (withdraw) self->server_.close(*id);
  });
}

void Notifier::connectionRequested(const std::string& app, const std::string& code,
                                   const std::string& requestId) {
  boost::asio::post(background_, [self = shared_from_this(), app, code, requestId] {
    const auto shown = shownName(app);
    self->post("connectionRequest", "Connect " + shown + "?",
               shown + " wants to connect to this computer. Its code is " + code + ".", requestId);
  });
}

void Notifier::endConnectionRequest(const std::string& requestId) {
  boost::asio::post(background_, [self = shared_from_this(), requestId] {
    std::optional<std::uint32_t> shown;
    {
      std::lock_guard lock(self->mutex_);
      // requests_ is keyed by notification id, so the request id is found by a linear search; the
      // match is erased under the lock and closed after it.
      for (auto it = self->requests_.begin(); it != self->requests_.end(); ++it) {
        if (it->second != requestId) continue;
        shown = it->first;
        self->requests_.erase(it);
        break;
      }
    }
    if (shown) self->server_.close(*shown);
  });
}

void Notifier::consentQuestion(const std::string&, std::optional<ConsentQuestion> question) {
  // A closing question changes nothing: asked_ keeps the app, so it gets no new-app banner later
  // either.
  if (!question) return;
  std::optional<std::uint32_t> banner;
  {
    std::lock_guard lock(mutex_);
    asked_.insert(question->client);
    // extract removes the banner entry and yields its id in one step under the lock.
    if (auto found = newClientOf_.extract(question->client)) banner = found.mapped();
  }
  if (banner) {
    // Closing is posted to the background lane so this call never waits on the bus.
    boost::asio::post(background_,
                      [self = shared_from_this(), id = *banner] { self->server_.close(id); });
  }
}

std::optional<std::uint32_t> Notifier::post(const std::string& category, const std::string& title,
                                            const std::string& body, const std::string& requestId) {
  // Without a session bus nothing is posted and the caller gets no id.
  if (!server_.hasBus()) return std::nullopt;
  DesktopNotifications::Notice notice{.title = title, .body = body};
  DesktopNotifications::Handlers handlers;
  if (category == "connectionRequest") {
    notice.buttons = {{"allowConnection", "Allow"}, {"denyConnection", "Don't Allow"}};
    // Stays until answered: the request waits up to ten minutes.
    notice.critical = true;
    handlers.action = [weak = weak_from_this(), requestId](const std::string& action) {
      auto self = weak.lock();
      // Only the two answer ids are forwarded, joined to the request, as
      // "allowConnection:{request}".
      if (self && self->onAction_ && (action == "allowConnection" || action == "denyConnection")) {
        self->onAction_(action + ":" + requestId);
      }
    };
  } else if (const auto button = buttonOf(category)) {
    notice.buttons.emplace_back(button->first, button->second);
    // Only the category's own button acts.
    handlers.action = [weak = weak_from_this(),
                       button = std::string(button->first)](const std::string& action) {
      auto self = weak.lock();
      if (self && self->onAction_ && action == button) self->onAction_(button);
    };
  }
  const auto outcome = server_.post(notice, std::move(handlers));
  const auto* id = std::get_if<std::uint32_t>(&outcome);
  if (!id) return std::nullopt;
  // Only connection requests are remembered by id, for endConnectionRequest to close.
  if (category == "connectionRequest") {
    std::lock_guard lock(mutex_);
    requests_[*id] = requestId;
  }
  return *id;
}

}  // namespace zulmo
