#include "mcpkit/integrations/notifications/consent_notification.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcpkit/dbus/dbus_service.h"
#include "mcpkit/integrations/notifications/desktop_notifications.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {

using Answer = ConsentPrompt::Answer;

// One question: answered once to ask() (a button, a dismissal, the limit or nobody to ask), and
// after the limit once more, late, to the gate.
struct ConsentNotification::Pending : std::enable_shared_from_this<Pending> {
  std::mutex mutex;
  bool finished = false;  // ask() has its answer
  bool over = false;      // no later answer either
  std::optional<std::uint32_t> id;
  ResumeWith<Answer> resume;
  LateAnswer late;
  std::shared_ptr<DesktopNotifications> server;
  // The limit's timer belongs to its own wait, which runs in the asker's io_context: a question
  // left on screen may outlive that context, and holds no object of it.
  std::weak_ptr<boost::asio::steady_timer> timer;
  std::optional<boost::asio::thread_pool::executor_type> background;
  std::function<void()> forget;  // drops the owner's hold on this question

  // An answer from the notification (or nobody to ask, or the limit).
  void give(Answer answer) {
    ResumeWith<Answer> resumed;
    LateAnswer later;
    bool done = false;
    {
      std::lock_guard lock(mutex);
      if (over) return;
      if (!finished) {
        finished = true;
        resumed = std::move(resume);
        over = answer != Answer::unanswered;
      } else {
        over = true;
        later = std::move(late);
      }
      done = over;
    }
    // Posted before the caller resumes: its io_context (and the lanes) may end right after.
    if (done) release();
    if (resumed) cancelTimer();
    if (later && answer != Answer::unanswered) later(answer);
    if (resumed) resumed(nullptr, answer);
  }

  // Answered elsewhere: off the screen, and no answer from it any more; ask() still waiting gets
  // a dismissal (the gate then reads the answer that was given).
  void withdraw() {
    std::optional<std::uint32_t> shown;
    ResumeWith<Answer> resumed;
    std::shared_ptr<DesktopNotifications> posted;
    {
      std::lock_guard lock(mutex);
      if (over) return;
      over = true;
      shown = id;
      posted = server;
      if (!finished) {
        finished = true;
        resumed = std::move(resume);
      }
    }
    if (shown && posted && background) {
      boost::asio::post(*background, [posted, shown] { posted->close(*shown); });
    }
    release();
    if (resumed) {
      cancelTimer();
      resumed(nullptr, Answer::dismissed);
    }
  }

  void cancelTimer() {
    if (auto running = timer.lock()) {
      boost::asio::post(running->get_executor(), [running] { running->cancel(); });
    }
  }

  // The server and its subscriptions go on the background lane: never on the D-Bus thread that
  // may be delivering the answer.
  void release() {
    if (!background) return;
    boost::asio::post(*background, [self = shared_from_this()] {
      std::function<void()> forgetting;
      {
        std::lock_guard lock(self->mutex);
        forgetting = std::move(self->forget);
      }
      if (forgetting) forgetting();
    });
  }
};

namespace {

// Posts the question; runs on the blocking lane.
void show(const std::shared_ptr<ConsentNotification::Pending>& pending, DBusService& service,
          const ConsentQuestion& question) {
  auto server = std::make_shared<DesktopNotifications>(service.bus(DBusConnection::Bus::session));
  // Buttons the server never shows could not be pressed: ask nobody rather than wait for them.
  if (!server->hasBus() || !server->can("actions")) {
    pending->give(Answer::unavailable);
    return;
  }
  {
    std::lock_guard lock(pending->mutex);
    pending->server = server;
  }
  std::weak_ptr<ConsentNotification::Pending> weak = pending;
  DesktopNotifications::Handlers handlers;
  handlers.action = [weak](const std::string& action) {
    if (action != ConsentNotification::kAllow && action != ConsentNotification::kDeny) return;
    if (auto self = weak.lock()) {
      self->give(action == ConsentNotification::kAllow ? Answer::allow : Answer::deny);
    }
  };
  handlers.closed = [weak](std::uint32_t) {
    if (auto self = weak.lock()) self->give(Answer::dismissed);
  };
  const auto outcome = server->post({.title = question.title,
                                     .body = question.body,
                                     .buttons = {{ConsentNotification::kAllow, "Allow"},
                                                 {ConsentNotification::kDeny, "Don't Allow"}},
                                     .critical = true},
                                    std::move(handlers));
  const auto* id = std::get_if<std::uint32_t>(&outcome);
  if (!id) {
    pending->give(Answer::unavailable);
    return;
  }
  bool withdrawn = false;
  {
    std::lock_guard lock(pending->mutex);
    pending->id = *id;
    withdrawn = pending->over;
  }
  // Answered elsewhere while it was being posted.
  if (withdrawn) server->close(*id);
}

}  // namespace

Task<ConsentPrompt::Answer> ConsentNotification::ask(ConsentQuestion question, LateAnswer late) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto& lanes = BlockingExecutors::of(executor);
  auto& service = DBusService::of(executor);
  auto pending = std::make_shared<Pending>();
  pending->late = std::move(late);
  auto timer = std::make_shared<boost::asio::steady_timer>(boost::asio::make_strand(executor));
  pending->timer = timer;
  pending->background = lanes.executor(BlockingLane::background);
  {
    std::lock_guard lock(mutex_);
    if (auto earlier = open_.find(question.integration); earlier != open_.end()) {
      // A question left on screen is replaced by the new one.
      auto replaced = earlier->second;
      open_.erase(earlier);
      boost::asio::post(*pending->background, [replaced] { replaced->withdraw(); });
    }
    open_[question.integration] = pending;
  }
  std::weak_ptr<ConsentNotification> owner = weak_from_this();
  pending->forget = [owner, integration = question.integration,
                     weak = std::weak_ptr<Pending>(pending)] {
    auto self = owner.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    const auto found = self->open_.find(integration);
    if (found != self->open_.end() && found->second == weak.lock()) self->open_.erase(found);
  };
  const auto files = lanes.executor(BlockingLane::files);
  const auto limit = limit_;
  auto keep = [pending, timer, files, limit, &service,
               question = std::move(question)](ResumeWith<Answer> resume) {
    {
      std::lock_guard lock(pending->mutex);
      pending->resume = std::move(resume);
    }
    boost::asio::post(timer->get_executor(), [pending, timer, limit] {
      timer->expires_after(limit);
      timer->async_wait([pending, timer](const boost::system::error_code& error) {
        // Left on screen: its answer comes late.
        if (!error) pending->give(Answer::unanswered);
      });
    });
    boost::asio::post(files, [pending, &service, question] { show(pending, service, question); });
  };
  co_return co_await suspendUntilResumed<Answer>(keep);
}

void ConsentNotification::withdraw(const std::string& integration) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(integration);
    if (found == open_.end()) return;
    pending = found->second;
  }
  pending->withdraw();
}

}  // namespace zulmo
