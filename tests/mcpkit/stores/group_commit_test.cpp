#include "mcpkit/stores/group_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zulmo {
namespace {

using namespace std::chrono_literals;

// A store whose state is a list of numbers and whose "file" is the list of writes made.
class NumberStore {
 public:
  // Adds `n` and returns the writes as they were when the save returned.
  std::vector<std::string> add(int n) {
    std::unique_lock lock(mutex_);
    numbers_ += std::to_string(n) + ";";
    commit_.saveChange(
        lock, [this] { return numbers_; },
        [this](const std::string& bytes) {
          if (beforeWrite) beforeWrite();
          std::lock_guard files(filesMutex_);
          writes_.push_back(bytes);
        });
    std::lock_guard files(filesMutex_);
    return writes_;
  }

  std::size_t numbersAdded() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(numbers_.begin(), numbers_.end(), ';'));
  }

  std::function<void()> beforeWrite;  // runs without the store's lock

 private:
  std::mutex mutex_;
  GroupCommit commit_;
  std::string numbers_;
  std::mutex filesMutex_;
  std::vector<std::string> writes_;
};

TEST(GroupCommit, EachChangeAloneGetsItsOwnWrite) {
  NumberStore store;
  EXPECT_EQ(store.add(1), std::vector<std::string>({"1;"}));
  EXPECT_EQ(store.add(2), std::vector<std::string>({"1;", "1;2;"}));
}

// While one write runs, seven more changes arrive: they all wait for the next write, which
// covers all of them, and none returns before a write that holds its change has finished.
TEST(GroupCommit, ChangesDuringAWriteShareTheNextOne) {
  constexpr int kLate = 7;
  NumberStore store;
  std::atomic<bool> firstWriteStarted{false};
  std::atomic<bool> firstWriteDone{false};
  store.beforeWrite = [&] {
    if (firstWriteStarted.exchange(true)) return;
    // Hold the first write until every late change is in (bounded, against a hang).
    for (int i = 0; i < 2000 && store.numbersAdded() < kLate + 1; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    firstWriteDone = true;
  };

  std::vector<std::vector<std::string>> seen(kLate + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { seen[0] = store.add(0); });
  while (!firstWriteStarted) std::this_thread::sleep_for(1ms);
  for (int n = 1; n <= kLate; ++n) {
    threads.emplace_back([&, n] { seen[n] = store.add(n); });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(firstWriteDone);
  EXPECT_EQ(seen[0], std::vector<std::string>({"0;"}));
  for (int n = 1; n <= kLate; ++n) {
    ASSERT_EQ(seen[n].size(), 2u) << n;
    EXPECT_NE(seen[n][1].find(std::to_string(n) + ";"), std::string::npos) << n;
    EXPECT_EQ(seen[n][1].size(), 2u * (kLate + 1)) << n;  // all eight numbers
  }
}

TEST(GroupCommit, AWriteThatThrowsLetsTheNextSaveWrite) {
  NumberStore store;
  bool fail = true;
  store.beforeWrite = [&] {
    if (std::exchange(fail, false)) throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(store.add(1), std::runtime_error);
  EXPECT_EQ(store.add(2), std::vector<std::string>({"1;2;"}));
}

}  // namespace
}  // namespace zulmo
