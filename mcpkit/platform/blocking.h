#pragma once
// Runs blocking work (a big file, a folder scan, libical parsing, a store rewrite) on a pool of
// threads kept for it, and lets the calling coroutine wait without holding an io_context thread.
//
// The pools belong to the io_context the calling coroutine runs on (see BlockingExecutors), not to
// the process: the Runtime that owns an io_context installs them with its sizes, and a context
// without a Runtime (a test's own io_context) gets the default sizes at first use. Destroying the
// io_context waits for the work under way, so no work outlives the coroutines it refers to.

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zulmo {

// Kinds of blocking work that must not wait behind each other. Programs (Shell::run) need no
// thread at all: they are waited for on the io_context.
enum class BlockingLane {
  // Reading and parsing files, folder scans, other blocking calls: the default.
  files,
  // The stores' whole-file rewrites that a request waits for (usage, seen clients).
  stores,
  // Work nobody waits for, one item after another: deferred store saves, a notification the app
  // posts, the end of a location request.
  background,
};

struct BlockingSizes {
  // Scans and parses use the disk and the processor; beyond a few threads they only slow each
  // other and the network threads down, while one long scan still leaves threads for the others.
  std::size_t files = 4;
  // A store write waits for the other writers of its file (GroupCommit): each waiting thread adds
  // one more change to the next write, so under load a wider lane means fewer, larger writes.
  // Waiting threads cost no processor time.
  std::size_t stores = 8;
  // One thread: what runs here is small and in no hurry.
  std::size_t background = 1;
};

// The blocking pools of one io_context, kept as one of its services; a lane's threads start at its
// first use. Thread-safe. Blocking work must not wait for its io_context: destroying the context
// waits for the work.
class BlockingExecutors : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingExecutors;
  static inline boost::asio::execution_context::id id;

  explicit BlockingExecutors(boost::asio::execution_context& context);
  BlockingExecutors(boost::asio::execution_context& context, BlockingSizes sizes);
  ~BlockingExecutors() override;

  boost::asio::thread_pool::executor_type executor(BlockingLane lane);

  // Waits for the work under way and queued, then stops every lane: work posted later never
  // runs. Idempotent; never from a lane's own thread.
  void join();

  // The pools of the context `executor` belongs to, created with the default sizes when its
  // context has none yet.
  template <class Executor>
  static BlockingExecutors& of(const Executor& executor) {
    return boost::asio::use_service<BlockingExecutors>(
        boost::asio::query(executor, boost::asio::execution::context));
  }

 private:
  void shutdown() override;

  struct Lane {
    std::size_t threads;
    std::optional<boost::asio::thread_pool> pool;
  };

  std::mutex mutex_;
  bool joined_ = false;
  Lane files_;
  Lane stores_;
  Lane background_;
};

namespace detail {

template <class R>
struct RunBlockingInitiation {
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  BlockingLane lane;

  template <class Handler, class F>
  void operator()(Handler handler, F function) const {
    auto work = boost::asio::make_work_guard(handler);
    auto pool = BlockingExecutors::of(work.get_executor()).executor(lane);
    boost::asio::post(pool, [function = std::move(function), handler = std::move(handler),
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
      boost::asio::post(
          executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, result ? std::move(*result) : Result{});
          });
    });
  }
};

}  // namespace detail

// co_await runBlocking([&] { return readBigFile(path); });
// co_await runBlocking(BlockingLane::stores, work);
// The function runs on `lane` of the calling coroutine's io_context; the coroutine resumes on its
// own executor. An exception thrown by the function is rethrown in the coroutine; a void function
// gives std::monostate.
//
// g++ 12 destroys a temporary closure with owning captures twice when it appears inside a co_await
// expression. So pass either a lambda that captures by reference (the coroutine frame outlives the
// work), or a named lambda (as an lvalue or with std::move), which is moved here, outside any
// coroutine.
template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
auto runBlocking(BlockingLane lane, F&& function) {
  using Result = typename detail::RunBlockingInitiation<R>::Result;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(std::exception_ptr, Result)>(
      detail::RunBlockingInitiation<R>{lane}, boost::asio::use_awaitable,
      std::decay_t<F>(std::forward<F>(function)));
}

template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
auto runBlocking(F&& function) {
  return runBlocking<F, R>(BlockingLane::files, std::forward<F>(function));
}

}  // namespace zulmo
