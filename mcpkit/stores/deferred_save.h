#pragma once
// DeferredSave: coalesces a store's file writes that need not happen before the caller goes on.
// schedule() marks the state changed; the save runs at most `delay` later, once for all the changes
// made meanwhile. flush() saves now what is pending, and the destructor does the same, so nothing
// scheduled is left unwritten at a clean exit.
//
// Given an io_context executor (the Runtime's), the delay is a timer on that context and the save
// runs on its background lane (BlockingLane::background), shared by every store; a lane stopped at
// shutdown leaves the save to the destructor. Without one (a command-line verb, a test), the
// object runs a thread of its own, started at the first schedule(), so a store that is only read
// starts none.
//
// Thread-safety: every member may be called from any thread; saves never overlap.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

namespace zulmo {

class DeferredSave {
 public:
  DeferredSave(std::chrono::milliseconds delay, std::function<void()> save,
               std::optional<boost::asio::any_io_executor> io = std::nullopt);
  ~DeferredSave();
  DeferredSave(const DeferredSave&) = delete;
  DeferredSave& operator=(const DeferredSave&) = delete;

  void schedule();
  // Runs a pending save on the calling thread and returns once it (or one under way) finished.
  void flush();

 private:
  // Shared with the timer and the lane, which may still hold it after the object is gone.
  struct State {
    std::chrono::milliseconds delay;
    std::function<void()> save;
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool saving = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point due;

    void saveIfPending(std::unique_lock<std::mutex>& lock);
    // The lane's turn: saves what is pending unless the owner is going or a save is under way.
    void saveDue();
  };

  void run();
  void startTimer();

  std::shared_ptr<State> state_;
  std::optional<boost::asio::any_io_executor> io_;
  std::thread thread_;
};

}  // namespace zulmo
