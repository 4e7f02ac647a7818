#pragma once
// DeferredSave: coalesces a store's file writes that need not happen before the caller goes on.
// schedule() marks the state changed; the save runs on the object's own thread at most `delay`
// later, once for all the changes made meanwhile. flush() saves now what is pending, and the
// destructor does the same, so nothing scheduled is left unwritten at a clean exit.
//
// Thread-safety: every member may be called from any thread; saves never overlap. The thread starts
// at the first schedule(), so a store that is only read starts none.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zulmo {

class DeferredSave {
 public:
  DeferredSave(std::chrono::milliseconds delay, std::function<void()> save);
  ~DeferredSave();
  DeferredSave(const DeferredSave&) = delete;
  DeferredSave& operator=(const DeferredSave&) = delete;

  void schedule();
  // Runs a pending save on the calling thread and returns once it (or one under way) finished.
  void flush();

 private:
  void run();
  void saveIfPending(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds delay_;
  const std::function<void()> save_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  bool saving_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point due_;
  std::thread thread_;
};

}  // namespace zulmo
