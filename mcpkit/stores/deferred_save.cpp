#include "mcpkit/stores/deferred_save.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcpkit/platform/blocking.h"

namespace zulmo {

DeferredSave::DeferredSave(std::chrono::milliseconds delay, std::function<void()> save,
                           std::optional<boost::asio::any_io_executor> io)
    : state_(std::make_shared<State>()), io_(std::move(io)) {
  state_->delay = delay;
  state_->save = std::move(save);
}

DeferredSave::~DeferredSave() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
  flush();
}

void DeferredSave::schedule() {
  std::lock_guard lock(state_->mutex);
  if (state_->pending) return;
  state_->pending = true;
  state_->due = std::chrono::steady_clock::now() + state_->delay;
  if (io_) {
    startTimer();
  } else if (!thread_.joinable() && !state_->stopping) {
    thread_ = std::thread([this] { run(); });
  } else {
    state_->changed.notify_all();
  }
}

void DeferredSave::startTimer() {
  auto timer = std::make_shared<boost::asio::steady_timer>(*io_, state_->delay);
  auto lane = BlockingExecutors::of(*io_).executor(BlockingLane::background);
  timer->async_wait(
      [timer, lane, weak = std::weak_ptr<State>(state_)](const boost::system::error_code& error) {
        if (error) return;
        boost::asio::post(lane, [weak] {
          if (auto state = weak.lock()) state->saveDue();
        });
      });
}

void DeferredSave::flush() {
  std::unique_lock lock(state_->mutex);
  // A save under way may have begun before the latest change: wait for it, then save again.
  state_->changed.wait(lock, [this] { return !state_->saving; });
  state_->saveIfPending(lock);
}

void DeferredSave::State::saveIfPending(std::unique_lock<std::mutex>& lock) {
  if (!pending) return;
  pending = false;
  saving = true;
  lock.unlock();
  try {
    save();
  } catch (...) {
    // A save reports nothing; the state stays in memory and the next change saves it again.
  }
  lock.lock();
  saving = false;
  changed.notify_all();
}

void DeferredSave::State::saveDue() {
  std::unique_lock lock(mutex);
  // A flush under way saves what is pending now; a change after it has a timer of its own.
  if (stopping || saving) return;
  saveIfPending(lock);
}

void DeferredSave::run() {
  auto& state = *state_;
  std::unique_lock lock(state.mutex);
  while (!state.stopping) {
    if (!state.pending || state.saving) {
      state.changed.wait(lock);
      continue;
    }
    if (state.changed.wait_until(lock, state.due, [&] { return state.stopping; })) break;
    if (!state.saving) state.saveIfPending(lock);
  }
}

}  // namespace zulmo
