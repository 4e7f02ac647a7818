#include "mcpkit/platform/blocking.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace zulmo
