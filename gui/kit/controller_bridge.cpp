#include "gui/kit/controller_bridge.h"

#include <mutex>

#include <QMetaObject>
#include <QThreadPool>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/control_socket.h"
#include "mcpkit/core/tool_registry.h"

namespace zulmo {
namespace {

// Often enough that a change made elsewhere (a verb, an app's call) shows at once to the eye; a
// state request is one small local round trip.
constexpr int kPollMilliseconds = 500;

}  // namespace

// Shared between the GUI thread and the strand (or the pool's threads). They post to `target`
// under the lock; the bridge clears it under the same lock when it goes, and Qt drops events
// still queued for a deleted object, so nothing reaches a dead bridge.
struct ControllerBridge::Inbox {
  std::mutex mutex;
  ControllerBridge* target = nullptr;
  ServerController::Subscription subscription;  // strand only

  template <class F>
  void post(F&& f) {
    const std::lock_guard lock(mutex);
    if (target) QMetaObject::invokeMethod(target, std::forward<F>(f), Qt::QueuedConnection);
  }
};

ControllerBridge::ControllerBridge(std::shared_ptr<ServerController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), inbox_(std::make_shared<Inbox>()) {
  inbox_->target = this;
  // The registry never changes and may be read from any thread: the pages list the tools at once.
  for (const auto& tool : controller_->registry().tools()) {
    snapshot_.tools.push_back({tool.name, std::string(tool.provider->name())});
  }
  boost::asio::post(controller_->executor(), [inbox = inbox_, weak = std::weak_ptr(controller_)] {
    auto c = weak.lock();
    if (!c) return;
    inbox->subscription = c->observe([inbox, weak](ServerController::Field field) {
      if (auto self = weak.lock()) {
        inbox->post([inbox, s = ControllerSnapshot::of(*self), field]() mutable {
          inbox->target->deliver(std::move(s), static_cast<int>(field));
        });
      }
    });
    inbox->post([inbox, s = ControllerSnapshot::of(*c)]() mutable {
      inbox->target->deliver(std::move(s), -1);
    });
  });
}

ControllerBridge::ControllerBridge(std::filesystem::path dataFolder,
                                   boost::asio::any_io_executor background)
    : folder_(std::move(dataFolder)),
      background_(std::move(background)),
      inbox_(std::make_shared<Inbox>()) {
  inbox_->target = this;
  pollTimer_.setInterval(kPollMilliseconds);
  connect(&pollTimer_, &QTimer::timeout, this, &ControllerBridge::poll);
}

std::unique_ptr<ControllerBridge> ControllerBridge::attach(
    std::filesystem::path dataFolder, boost::asio::any_io_executor background) {
  // The first state is read here, so the windows open with the running one's state.
  auto reply = sendToRunningInstance(dataFolder, {std::string(kFaceVerb), "state"});
  if (!reply) return nullptr;
  std::unique_ptr<ControllerBridge> bridge(
      new ControllerBridge(std::move(dataFolder), std::move(background)));
  bridge->received(std::move(reply));
  bridge->pollTimer_.start();
  return bridge;
}

ControllerBridge::~ControllerBridge() {
  {
    const std::lock_guard lock(inbox_->mutex);
    inbox_->target = nullptr;
  }
  // The subscription belongs to the strand.
  if (controller_) {
    boost::asio::post(controller_->executor(), [inbox = inbox_] { inbox->subscription.reset(); });
  }
}

void ControllerBridge::deliver(ControllerSnapshot snapshot, int field) {
  snapshot_ = std::move(snapshot);
  ready_ = true;
  emit changed(field);
}

void ControllerBridge::poll() {
  if (polling_) {
    pollAgain_ = true;
    return;
  }
  polling_ = true;
  QThreadPool::globalInstance()->start([inbox = inbox_, folder = folder_] {
    auto reply = sendToRunningInstance(folder, {std::string(kFaceVerb), "state"});
    inbox->post(
        [inbox, reply = std::move(reply)]() mutable { inbox->target->received(std::move(reply)); });
  });
}

void ControllerBridge::received(std::optional<ControlReply> reply) {
  polling_ = false;
  updated(std::move(reply));
  if (pollAgain_) {
    pollAgain_ = false;
    poll();
  }
}

void ControllerBridge::updated(std::optional<ControlReply> reply) {
  std::optional<FaceState> state;
  if (reply && reply->status == 0) {
    state = faceStateFromJSON(nlohmann::json::parse(reply->text, nullptr, false));
  }
  if (!state) {
    // Gone (or not itself): the windows keep the last state, stopped, with the reason.
    if (reachable_) {
      reachable_ = false;
      auto last = snapshot_;
      last.isRunning = false;
      last.inFlight = 0;
      last.state = ControllerState::stopped;
      last.lastError =
          "The Zulmo these windows show has stopped. Start it again (zulmo "
          "--headless, or systemctl --user start zulmo).";
      deliver(std::move(last), static_cast<int>(ControllerField::state));
      emit reachableChanged(false);
    }
  } else {
    const bool first = !ready_;
    const bool back = !reachable_;
    const auto fields = changedFields(snapshot_, *state);
    const bool derived =
        state->endpoint != snapshot_.endpoint || state->shareEndpoint != snapshot_.shareEndpoint ||
        state->publicAddress != snapshot_.publicAddress || state->tools != snapshot_.tools;
    reachable_ = true;
    if (first || back) {
      deliver(std::move(*state), -1);
    } else if (!fields.empty() || derived) {
      snapshot_ = std::move(*state);
      ready_ = true;
      for (const auto field : fields) emit changed(static_cast<int>(field));
      if (fields.empty()) emit changed(static_cast<int>(ControllerField::state));
    }
    if (back) emit reachableChanged(true);
  }
}

void ControllerBridge::act(std::vector<std::string> verb, std::function<void(ControlReply)> done) {
  if (controller_) {
    controller_->spawn([verb = std::move(verb), done = std::move(done),
                        inbox = inbox_](ServerController& c) mutable -> Task<void> {
      auto reply = co_await handleFaceCommand(c, std::move(verb));
      if (done) inbox->post([done = std::move(done), reply = std::move(reply)] { done(reply); });
    });
    return;
  }
  QThreadPool::globalInstance()->start(
      [inbox = inbox_, folder = folder_, verb = std::move(verb), done = std::move(done)] {
        auto reply =
            sendToRunningInstance(folder, verb).value_or(ControlReply{1, "Zulmo is not running."});
        // What the verb changed is in the copy before `done` runs, as with a local controller.
        auto state = sendToRunningInstance(folder, {std::string(kFaceVerb), "state"});
        inbox->post([inbox, done, reply = std::move(reply), state = std::move(state)]() mutable {
          inbox->target->updated(std::move(state));
          if (done) done(reply);
        });
      });
}

void ControllerBridge::work(std::function<Task<void>()> job, std::function<void()> done) {
  if (controller_) {
    run([job = std::move(job)](ServerController&) { return job(); }, std::move(done));
    return;
  }
  // Parameters, not captures: they live in the coroutine's frame.
  auto coroutine = [](std::function<Task<void>()> task, std::function<void()> then,
                      std::shared_ptr<Inbox> inbox) -> Task<void> {
    co_await task();
    if (then) inbox->post(then);
  };
  boost::asio::co_spawn(*background_, coroutine(std::move(job), std::move(done), inbox_),
                        boost::asio::detached);
}

void ControllerBridge::run(std::function<Task<void>(ServerController&)> operation,
                           std::function<void()> done) {
  if (!controller_) return;
  controller_->spawn([operation = std::move(operation), done = std::move(done),
                      inbox = inbox_](ServerController& c) -> Task<void> {
    co_await operation(c);
    if (done) inbox->post(done);
  });
}

}  // namespace zulmo
