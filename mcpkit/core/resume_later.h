#pragma once
// Waiting for an answer that another thread gives: suspendUntilResumed hands a resume function to
// `keep` and suspends the calling coroutine until that function is called, from any thread, once.
// The coroutine resumes on its own executor.

#include <exception>
#include <functional>
#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zulmo {

template <class T>
using ResumeWith = std::function<void(std::exception_ptr, T)>;

// Pass a named `keep`: g++ 12 destroys a temporary closure with owning captures twice inside a
// co_await. `keep` receives a ResumeWith<T> and must see that it is called exactly once.
template <class T, class Keep>
auto suspendUntilResumed(Keep& keep) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, T)>(
      [](auto handler, Keep keeper) {
        auto work = boost::asio::make_work_guard(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        keeper(ResumeWith<T>([shared, work](std::exception_ptr error, T value) mutable {
          boost::asio::post(work.get_executor(),
                            [shared, error, value = std::move(value)]() mutable {
                              std::move (*shared)(error, std::move(value));
                            });
          work.reset();
        }));
      },
      boost::asio::use_awaitable, std::move(keep));
}

}  // namespace zulmo
