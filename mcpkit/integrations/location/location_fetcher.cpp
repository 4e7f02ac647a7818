/*
 * Implements LocationFetcher's shared waits. current() and requestAuthorization() park a Resume
 * callback in a list under mutex_. Only the caller that finds no work under way posts the single
 * service call to the files lane. finish(), failPending() and ask() swap the whole list out under
 * the lock and resume the waiters outside it. generation_ ties each service request to the round
 * it serves, so a late answer or late-starting request from an earlier round is ignored or
 * released.
 */
#include "mcpkit/integrations/location/location_fetcher.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcpkit/core/resume_later.h"
#include "mcpkit/platform/blocking.h"

namespace zulmo {

std::shared_ptr<LocationFetcher> LocationFetcher::create(std::shared_ptr<LocationService> service) {
  // The constructor is private, so every fetcher is owned by a shared_ptr, which
  // shared_from_this() and weak_from_this() need.
  return std::shared_ptr<LocationFetcher>(new LocationFetcher(std::move(service)));
}

LocationFetcher::LocationFetcher(std::shared_ptr<LocationService> service)
    : service_(std::move(service)) {}

Task<LocationAuthorization> LocationFetcher::authorizationStatus() {
  // Service members may block, so they run through runBlocking rather than on the caller's
  // executor.
  co_return co_await runBlocking([this] { return service_->authorizationStatus(); });
}

Task<std::optional<std::string>> LocationFetcher::refusalReason() {
  co_return co_await runBlocking([this] { return service_->refusalReason(); });
}

Task<LocationAuthorization> LocationFetcher::requestAuthorization() {
  // Every other standing, denial included, asks the service again.
  if (co_await authorizationStatus() == LocationAuthorization::authorized) {
    co_return LocationAuthorization::authorized;
  }
  const auto pool = BlockingExecutors::of(co_await boost::asio::this_coro::executor)
                        .executor(BlockingLane::files);
  auto keep = [self = shared_from_this(), pool](Resume<LocationAuthorization> resume) {
    bool start = false;
    {
      std::lock_guard lock(self->mutex_);
      self->authorizing_.push_back(std::move(resume));
      // exchange returns the previous flag, so only the first waiter of a round posts ask(); the
      // others just join the list.
      start = !std::exchange(self->asking_, true);
    }
    if (start) boost::asio::post(pool, [self] { self->ask(); });
  };
  co_return co_await suspendUntilResumed<LocationAuthorization>(keep);
}

void LocationFetcher::ask() {
  // An exception from the service resolves everyone as notDetermined instead of leaving them
  // waiting.
  LocationAuthorization answer = LocationAuthorization::notDetermined;
  try {
    answer = service_->requestAuthorization();
  } catch (...) {
  }
  std::vector<Resume<LocationAuthorization>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(authorizing_);
    // asking_ is cleared under the same lock as the swap, so a caller arriving after this starts a
    // fresh ask.
    asking_ = false;
  }
  for (auto& resume : taken) resume(nullptr, answer);
}

Task<LocationFix> LocationFetcher::current() {
  auto& lanes = BlockingExecutors::of(co_await boost::asio::this_coro::executor);
  const auto pool = lanes.executor(BlockingLane::files);
  const auto background = lanes.executor(BlockingLane::background);
  auto keep = [self = shared_from_this(), pool, background](Resume<LocationFix> resume) {
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(self->mutex_);
      // Remembers the latest caller's background lane, which release() uses to destroy the
      // request.
      self->background_ = background;
      self->waiting_.push_back(std::move(resume));
      // Joins the request already under way; no new service call is made.
      if (self->requesting_) return;
      self->requesting_ = true;
      generation = ++self->generation_;
    }
    boost::asio::post(pool, [self, generation] { self->startRequest(generation); });
  };
  co_return co_await suspendUntilResumed<LocationFix>(keep);
}

// Runs on the files lane. The completion may fire inside requestLocation, for example on a failed
// Start, before `request` is returned. The generation check below then sees the round already
// finished and lets the request go.
void LocationFetcher::startRequest(std::uint64_t generation) {
  std::weak_ptr<LocationFetcher> weak = weak_from_this();
  std::unique_ptr<LocationService::Request> request;
  try {
    request = service_->requestLocation([weak, generation](LocationService::Outcome outcome) {
      if (auto self = weak.lock()) self->finish(generation, std::move(outcome));
    });
  } catch (const std::exception& error) {
    // A thrown exception is turned into a LocationError, so the waiters are still answered.
    finish(generation, LocationError(LocationError::Code::other, error.what()));
  }
  {
    std::lock_guard lock(mutex_);
    // The request is stored only while its own round is still unanswered.
    if (requesting_ && generation_ == generation) {
      request_ = std::move(request);
      return;
    }
  }
  // Answered or given up while it started: nobody waits for it any more.
  request.reset();
}

void LocationFetcher::finish(std::uint64_t generation, LocationService::Outcome outcome) {
  std::vector<Resume<LocationFix>> taken;
  std::unique_ptr<LocationService::Request> ended;
  {
    std::lock_guard lock(mutex_);
    // An answer for an older round, or after failPending(), is ignored.
    if (!requesting_ || generation_ != generation) return;
    taken.swap(waiting_);
    requesting_ = false;
    ended = std::move(request_);
  }
  release(std::move(ended));
  if (const auto* fix = std::get_if<LocationFix>(&outcome)) {
    for (auto& resume : taken) resume(nullptr, *fix);
  } else {
    // One exception_ptr is shared by every waiter.
    const auto error = std::make_exception_ptr(std::get<LocationError>(outcome));
    for (auto& resume : taken) resume(error, LocationFix{});
  }
}

void LocationFetcher::failPending(std::exception_ptr error) {
  std::vector<Resume<LocationFix>> taken;
  std::unique_ptr<LocationService::Request> ended;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    requesting_ = false;
    ended = std::move(request_);
  }
  release(std::move(ended));
  for (auto& resume : taken) resume(error, LocationFix{});
}

// The request is moved into a shared_ptr so the posted handler can be copied; it is destroyed when
// that empty handler runs on the lane. background_ is set in current() before any request is
// started, so a request that reaches here always finds a lane.
void LocationFetcher::release(std::unique_ptr<LocationService::Request> request) {
  if (!request) return;
  std::optional<boost::asio::thread_pool::executor_type> lane;
  {
    std::lock_guard lock(mutex_);
    lane = background_;
  }
  // Stopping talks to the service: never on the caller's thread (a signal callback or an
  // io_context thread). The lane's io_context runs what is queued before it goes.
  if (lane) {
    boost::asio::post(*lane,
                      [request = std::shared_ptr<LocationService::Request>(std::move(request))] {});
  }
}

}  // namespace zulmo
