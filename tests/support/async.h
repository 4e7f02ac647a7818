/*
 * Drives an awaitable to completion on a private io_context on the calling thread. The co_spawn
 * completion handler stores any exception, and context.run() returns once the task ends. The
 * exception is then rethrown to the test, else the value is returned.
 */
#pragma once
// Runs a coroutine to completion from a plain test.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zulmo::test {

template <class T>
T runTask(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { error = e; });
  context.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void runTask(boost::asio::awaitable<void> task) {
  boost::asio::io_context context;
  std::exception_ptr error;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) { error = e; });
  context.run();
  if (error) std::rethrow_exception(error);
}

}  // namespace zulmo::test
