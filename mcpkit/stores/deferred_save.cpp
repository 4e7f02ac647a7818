#include "mcpkit/stores/deferred_save.h"

namespace zulmo {

DeferredSave::DeferredSave(std::chrono::milliseconds delay, std::function<void()> save)
    : delay_(delay), save_(std::move(save)) {}

DeferredSave::~DeferredSave() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  flush();
}

void DeferredSave::schedule() {
  std::lock_guard lock(mutex_);
  if (pending_) return;
  pending_ = true;
  due_ = std::chrono::steady_clock::now() + delay_;
  if (!thread_.joinable() && !stopping_) {
    thread_ = std::thread([this] { run(); });
  } else {
    changed_.notify_all();
  }
}

void DeferredSave::flush() {
  std::unique_lock lock(mutex_);
  // A save under way may have begun before the latest change: wait for it, then save again.
  changed_.wait(lock, [this] { return !saving_; });
  saveIfPending(lock);
}

void DeferredSave::saveIfPending(std::unique_lock<std::mutex>& lock) {
  if (!pending_) return;
  pending_ = false;
  saving_ = true;
  lock.unlock();
  try {
    save_();
  } catch (...) {
    // A save reports nothing; the state stays in memory and the next change saves it again.
  }
  lock.lock();
  saving_ = false;
  changed_.notify_all();
}

void DeferredSave::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!pending_ || saving_) {
      changed_.wait(lock);
      continue;
    }
    if (changed_.wait_until(lock, due_, [this] { return stopping_; })) break;
    if (!saving_) saveIfPending(lock);
  }
}

}  // namespace zulmo
