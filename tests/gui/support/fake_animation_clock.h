#pragma once
// An AnimationClock moved by hand: advance() fires what falls due, in order of due time; uniform()
// returns what the test set (the low end until then).

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/kit/animation_clock.h"

namespace zulmo::test {

class FakeAnimationClock : public AnimationClock {
 public:
  using ms = std::chrono::milliseconds;

  std::unique_ptr<Scheduled> after(ms delay, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(Entry{now_ + delay, nextId_++, std::move(fire), true});
    entries_.push_back(entry);
    delays_.push_back(delay);
    return std::make_unique<Handle>(entry);
  }
  ms uniform(ms low, ms high) override {
    drawn_.emplace_back(low, high);
    return random_.value_or(low);
  }

  // Moves time forward, firing what falls due on the way (including what those calls schedule).
  void advance(ms by) {
    const ms end = now_ + by;
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& e : entries_) {
        if (e->live && e->due <= end &&
            (!next || e->due < next->due || (e->due == next->due && e->id < next->id))) {
          next = e;
        }
      }
      if (!next) break;
      now_ = next->due;
      next->live = false;
      next->fire();
    }
    now_ = end;
    std::erase_if(entries_, [](const auto& e) { return !e->live; });
  }

  // How many scheduled calls are still waiting.
  std::size_t pending() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live; }));
  }
  void setRandom(ms value) { random_ = value; }
  // Every delay asked for, and every random range drawn from, in order.
  const std::vector<ms>& delays() const { return delays_; }
  const std::vector<std::pair<ms, ms>>& drawn() const { return drawn_; }

 private:
  struct Entry {
    ms due;
    std::uint64_t id;
    std::function<void()> fire;
    bool live;
  };
  struct Handle : Scheduled {
    explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    ~Handle() override { cancel(); }
    void cancel() override { entry->live = false; }
    std::shared_ptr<Entry> entry;
  };

  ms now_{0};
  std::uint64_t nextId_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<ms> delays_;
  std::vector<std::pair<ms, ms>> drawn_;
  std::optional<ms> random_;
};

}  // namespace zulmo::test
