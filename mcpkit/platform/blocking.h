#pragma once
// Runs blocking work (a child process, a big file, libical parsing) on the blocking pool and lets
// the calling coroutine wait without holding an io_context thread.

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zulmo {

// The process-wide pool for blocking work; sized for a few concurrent programs and file reads.
boost::asio::thread_pool& blockingPool();

namespace detail {

template <class R>
struct RunBlockingInitiation {
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  template <class Handler, class F>
  void operator()(Handler handler, F function) const {
    auto work = boost::asio::make_work_guard(handler);
    boost::asio::post(blockingPool(), [function = std::move(function), handler = std::move(handler),
                                       work = std::move(work)]() mutable {
      std::exception_ptr error;
      std::optional<Result> result;
      try {
        if constexpr (std::is_void_v<R>) {
          function();
          result.emplace();
        } else {
          result.emplace(function());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = work.get_executor();
      boost::asio::post(executor, [handler = std::move(handler), error,
                                   result = std::move(result)]() mutable {
        std::move(handler)(error, result ? std::move(*result) : Result{});
      });
    });
  }
};

}  // namespace detail

// co_await runBlocking([&] { return readBigFile(path); });
// The function runs on the blocking pool; the coroutine resumes on its own executor. An exception
// thrown by the function is rethrown in the coroutine; a void function gives std::monostate.
//
// g++ 12 destroys a temporary closure with owning captures twice when it appears inside a co_await
// expression. So pass either a lambda that captures by reference (the coroutine frame outlives the
// work), or a named lambda (as an lvalue or with std::move), which is moved here, outside any
// coroutine.
template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
auto runBlocking(F&& function) {
  using Result = typename detail::RunBlockingInitiation<R>::Result;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, Result)>(
      detail::RunBlockingInitiation<R>{}, boost::asio::use_awaitable,
      std::decay_t<F>(std::forward<F>(function)));
}

}  // namespace zulmo
