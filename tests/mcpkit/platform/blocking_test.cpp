#include "mcpkit/platform/blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/async.h"

namespace zulmo {
namespace {

using test::runTask;

// A named lambda with owning captures: copied outside the coroutine, so g++ 12 frees it once.
TEST(RunBlocking, RunsOnAnotherThreadWithOwningCaptures) {
  const auto caller = std::this_thread::get_id();
  auto text = std::make_shared<std::string>("captured");
  const auto result = runTask([&]() -> boost::asio::awaitable<std::string> {
    auto work = [text, owned = std::string(100, 'x'), caller] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      return *text + owned.substr(0, 1);
    };
    co_return co_await runBlocking(work);
  }());
  EXPECT_EQ(result, "capturedx");
}

TEST(RunBlocking, RethrowsInTheCoroutine) {
  EXPECT_THROW(runTask([]() -> boost::asio::awaitable<int> {
                 co_return co_await runBlocking([]() -> int { throw std::runtime_error("no"); });
               }()),
               std::runtime_error);
  int ran = 0;
  runTask([&]() -> boost::asio::awaitable<void> { co_await runBlocking([&ran] { ++ran; }); }());
  EXPECT_EQ(ran, 1);
}

TEST(RunBlocking, LanesDoNotWaitForEachOther) {
  // One thread per lane, the files lane held: store work still runs, and only it lets the held
  // work go. Sharing a thread, the two would wait for each other until the guard gave up.
  boost::asio::io_context context;
  boost::asio::make_service<BlockingExecutors>(context, BlockingSizes{1, 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  bool heldUntilReleased = false;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        co_await runBlocking([&] {
          heldUntilReleased =
              released.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        co_await runBlocking(BlockingLane::stores, [] {});
        release.set_value();
      },
      boost::asio::detached);
  context.run();
  EXPECT_TRUE(heldUntilReleased);
}

TEST(RunBlocking, DestroyingTheContextWaitsForWorkUnderWay) {
  // The work writes into the coroutine's frame, which goes with the context: ASan reports a write
  // after the frame was freed.
  std::promise<void> started;
  std::atomic<bool> finished{false};
  {
    boost::asio::io_context context;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          std::string frame = "frame";
          co_await runBlocking([&] {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            frame += " still here";
            finished = true;
          });
        },
        boost::asio::detached);
    context.run_one();
    started.get_future().wait();
  }
  EXPECT_TRUE(finished);
}

TEST(RunBlocking, EachContextHasItsOwnPools) {
  boost::asio::io_context first;
  boost::asio::io_context second;
  auto& pools = BlockingExecutors::of(first.get_executor());
  EXPECT_EQ(&pools, &BlockingExecutors::of(first.get_executor()));
  EXPECT_NE(&pools, &BlockingExecutors::of(second.get_executor()));
}

}  // namespace
}  // namespace zulmo
