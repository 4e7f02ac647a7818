#include "mcpkit/integrations/notifications/consent_notification.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/notifications/desktop_notifications.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;

using Server = DesktopNotifications;
constexpr std::chrono::milliseconds kCallTimeout = 5s;
constexpr std::uint8_t kCritical = 2;  // stays on screen until answered

using Answer = ConsentPrompt::Answer;

// One question on screen: answered once, by a button, its closing, the limit or a failure.
struct Pending : std::enable_shared_from_this<Pending> {
  std::mutex mutex;
  bool finished = false;
  std::optional<std::uint32_t> id;
  // Signals that came before Notify's reply told which notification is ours.
  std::map<std::uint32_t, Answer> early;
  ResumeWith<Answer> resume;
  std::shared_ptr<DBusConnection> bus;
  DBusConnection::Subscription actions;
  DBusConnection::Subscription closed;
  std::shared_ptr<boost::asio::steady_timer> timer;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
  std::optional<boost::asio::thread_pool::executor_type> background;

  void finish(Answer answer) {
    ResumeWith<Answer> resumed;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      resumed = std::move(resume);
    }
    if (timer) boost::asio::post(*strand, [timer = timer] { timer->cancel(); });
    // Unsubscribing and closing talk to the bus: not on the D-Bus thread that may be calling.
    if (background) {
      boost::asio::post(*background,
                        [self = shared_from_this(), answer] { self->release(answer); });
    }
    resumed(nullptr, answer);
  }

  // Runs on the background lane.
  void release(Answer answer) {
    std::optional<std::uint32_t> shown;
    std::shared_ptr<DBusConnection> connection;
    {
      std::lock_guard lock(mutex);
      actions.reset();
      closed.reset();
      shown = id;
      connection = bus;
    }
    // Nobody answered: take the question off the screen.
    if (answer == Answer::none && shown && connection) {
      try {
        connection->call(Server::kService, Server::kPath, Server::kInterface, "CloseNotification",
                         g_variant_new("(u)", *shown), kCallTimeout);
      } catch (const std::exception&) {
      }
    }
  }

  // A signal about notification `of`.
  void signal(std::uint32_t of, Answer answer) {
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (!id) {
        early.emplace(of, answer);
        return;
      }
      if (*id != of) return;
    }
    finish(answer);
  }
};

// Posts the question; runs on the blocking lane.
void show(const std::shared_ptr<Pending>& pending, DBusService& service,
          const ConsentQuestion& question) {
  auto bus = service.bus(DBusConnection::Bus::session);
  if (!bus) {
    pending->finish(Answer::none);
    return;
  }
  std::weak_ptr<Pending> weak = pending;
  auto actions = bus->subscribe(
      Server::kService, Server::kInterface, "ActionInvoked", Server::kPath,
      [weak](const std::string&, const std::string&, const Variant& parameters) {
        std::uint32_t id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters.get(), "(u&s)", &id, &action);
        const std::string pressed = action != nullptr ? action : "";
        // A click on the body ("default") is no answer: the question stays.
        if (pressed != ConsentNotification::kAllow && pressed != ConsentNotification::kDeny) return;
        if (auto self = weak.lock()) {
          self->signal(id, pressed == ConsentNotification::kAllow ? Answer::allow : Answer::deny);
        }
      });
  auto closed =
      bus->subscribe(Server::kService, Server::kInterface, "NotificationClosed", Server::kPath,
                     [weak](const std::string&, const std::string&, const Variant& parameters) {
                       std::uint32_t id = 0;
                       std::uint32_t reason = 0;
                       g_variant_get(parameters.get(), "(uu)", &id, &reason);
                       if (auto self = weak.lock()) self->signal(id, Answer::none);
                     });
  {
    std::lock_guard lock(pending->mutex);
    pending->bus = bus;
    pending->actions = std::move(actions);
    pending->closed = std::move(closed);
  }
  GVariantBuilder buttons;
  g_variant_builder_init(&buttons, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&buttons, "s", ConsentNotification::kAllow);
  g_variant_builder_add(&buttons, "s", "Allow");
  g_variant_builder_add(&buttons, "s", ConsentNotification::kDeny);
  g_variant_builder_add(&buttons, "s", "Don't Allow");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCritical));
  // The app's name is its own word for itself: shown as given; the body shows as written, escaped
  // where the server reads markup.
  const std::string title = repairUTF8(question.title);
  std::string body = repairUTF8(question.body);
  if (Server::readsMarkup(*bus)) body = escapeMarkup(body);
  std::uint32_t id = 0;
  try {
    const auto reply = bus->call(Server::kService, Server::kPath, Server::kInterface, "Notify",
                                 g_variant_new("(susssasa{sv}i)", "Zulmo", 0u, "zulmo",
                                               title.c_str(), body.c_str(), &buttons, &hints, 0),
                                 kCallTimeout);
    g_variant_get(reply.body.get(), "(u)", &id);
  } catch (const std::exception&) {
    pending->finish(Answer::none);
    return;
  }
  std::optional<Answer> already;
  {
    std::lock_guard lock(pending->mutex);
    pending->id = id;
    if (auto found = pending->early.find(id); found != pending->early.end()) {
      already = found->second;
    }
    pending->early.clear();
  }
  if (already) pending->finish(*already);
}

}  // namespace

Task<ConsentPrompt::Answer> ConsentNotification::ask(ConsentQuestion question) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto& lanes = BlockingExecutors::of(executor);
  auto& service = DBusService::of(executor);
  auto pending = std::make_shared<Pending>();
  pending->strand.emplace(boost::asio::make_strand(executor));
  pending->timer = std::make_shared<boost::asio::steady_timer>(*pending->strand);
  pending->background = lanes.executor(BlockingLane::background);
  const auto files = lanes.executor(BlockingLane::files);
  const auto limit = limit_;
  auto keep = [pending, files, limit, &service,
               question = std::move(question)](ResumeWith<Answer> resume) {
    pending->resume = std::move(resume);
    boost::asio::post(*pending->strand, [pending, limit] {
      pending->timer->expires_after(limit);
      pending->timer->async_wait([pending](const boost::system::error_code& error) {
        if (!error) pending->finish(Answer::none);
      });
    });
    boost::asio::post(files, [pending, &service, question] { show(pending, service, question); });
  };
  // The pending question outlives the wait: its timer and subscriptions hold it.
  auto answer = co_await suspendUntilResumed<Answer>(keep);
  co_return answer;
}

}  // namespace zulmo
