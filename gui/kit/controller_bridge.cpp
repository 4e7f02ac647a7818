#include "gui/kit/controller_bridge.h"

#include <mutex>

#include <QMetaObject>

namespace zulmo {

ControllerSnapshot ControllerSnapshot::of(const ServerController& c) {
  return {c.fields(), c.endpoint(), c.shareEndpoint(), c.publicAddress()};
}

// Shared between the GUI thread and the strand. The strand posts to `target` under the lock;
// the bridge clears it under the same lock when it goes, and Qt drops events still queued for a
// deleted object, so nothing reaches a dead bridge.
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

ControllerBridge::~ControllerBridge() {
  {
    const std::lock_guard lock(inbox_->mutex);
    inbox_->target = nullptr;
  }
  // The subscription belongs to the strand.
  boost::asio::post(controller_->executor(), [inbox = inbox_] { inbox->subscription.reset(); });
}

void ControllerBridge::deliver(ControllerSnapshot snapshot, int field) {
  snapshot_ = std::move(snapshot);
  ready_ = true;
  emit changed(field);
}

void ControllerBridge::run(std::function<Task<void>(ServerController&)> operation,
                           std::function<void()> done) {
  controller_->spawn([operation = std::move(operation), done = std::move(done),
                      inbox = inbox_](ServerController& c) -> Task<void> {
    co_await operation(c);
    if (done) inbox->post(done);
  });
}

}  // namespace zulmo
