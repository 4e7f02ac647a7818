#pragma once
// GroupCommit: lets a store rewrite its whole file after every change without a write per change
// when changes come at once. A caller returns once a write that started after its change has
// finished; changes that arrive while a write is under way are all covered by the next one, which
// one of their callers makes. Nothing runs in the background: the file is only ever written by a
// caller that is waiting for it.
//
// Thread-safety: every member requires the owner's mutex, held through `lock`; it is released
// while a write runs and while waiting for another caller's write.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace zulmo {

class GroupCommit {
 public:
  // Call after changing the state, under `lock`. `render()` runs under the lock and gives the
  // bytes of the whole state; `write(bytes)` runs without it. Returns when a write that includes
  // this change has finished (whether or not it succeeded: `write` reports nothing).
  template <class Render, class Write>
  void saveChange(std::unique_lock<std::mutex>& lock, Render&& render, Write&& write) {
    saveUpTo(lock, ++changes_, render, write);
  }

  // Returns when every change so far is in a finished write.
  template <class Render, class Write>
  void saveAll(std::unique_lock<std::mutex>& lock, Render&& render, Write&& write) {
    saveUpTo(lock, changes_, render, write);
  }

 private:
  template <class Render, class Write>
  void saveUpTo(std::unique_lock<std::mutex>& lock, std::uint64_t change, Render& render,
                Write& write) {
    while (saved_ < change) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      writing_ = true;
      const std::uint64_t covered = changes_;
      try {
        std::string bytes = render();
        lock.unlock();
        write(std::as_const(bytes));
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        writing_ = false;
        written_.notify_all();
        throw;
      }
      lock.lock();
      saved_ = covered;
      writing_ = false;
      written_.notify_all();
    }
  }

  std::condition_variable written_;
  std::uint64_t changes_ = 0;  // changes so far
  std::uint64_t saved_ = 0;    // changes the last finished write included
  bool writing_ = false;
};

}  // namespace zulmo
