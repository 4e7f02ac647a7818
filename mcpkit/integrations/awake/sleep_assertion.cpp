/*
 * Implements SleepAssertion. Each public operation moves to the blocking pool through runBlocking
 * and runs its body under mutex_. holdLocked drops any earlier hold, asks the PowerAssertions port
 * for a new assertion, then arms a BootClock timer on io_. The timer's handler posts expire() to
 * the blocking pool with the generation it was armed under, and expire() lets go only if no later
 * hold or letGo() has bumped generation_ since.
 */
#include "mcpkit/integrations/awake/sleep_assertion.h"

#include <time.h>

#include <utility>

#include <boost/asio/post.hpp>

#include "mcpkit/platform/blocking.h"

namespace zulmo {

BootClock::time_point BootClock::now() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // Seconds and nanoseconds of CLOCK_BOOTTIME are summed into BootClock's nanosecond duration, so
  // time spent suspended counts toward a hold.
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

SleepAssertion::SleepAssertion(std::shared_ptr<PowerAssertions> system,
                               boost::asio::any_io_executor io)
    : system_(std::move(system)), io_(std::move(io)) {}

SleepAssertion::~SleepAssertion() {
  std::lock_guard lock(mutex_);
  // Cancels any pending timer and drops the assertion, so the hold ends with the object.
  letGoLocked();
}

Task<std::optional<TimePoint>> SleepAssertion::hold(std::int64_t minutes, TimePoint from) {
  co_return co_await holdFor(std::chrono::minutes(minutes), from);
}

Task<std::optional<TimePoint>> SleepAssertion::holdFor(std::chrono::nanoseconds length,
                                                       TimePoint from) {
  // The [&] capture reaches length and from, which the coroutine frame keeps alive until this
  // co_await completes.
  co_return co_await runBlocking([&] {
    std::lock_guard lock(mutex_);
    return holdLocked(length, from);
  });
}

Task<bool> SleepAssertion::letGo() {
  co_return co_await runBlocking([&] {
    std::lock_guard lock(mutex_);
    return letGoLocked();
  });
}

Task<std::optional<TimePoint>> SleepAssertion::until() {
  co_return co_await runBlocking([&] {
    std::lock_guard lock(mutex_);
    return until_;
  });
}

std::optional<TimePoint> SleepAssertion::holdLocked(std::chrono::nanoseconds length,
                                                    TimePoint from) {
  // A new hold replaces the old one: holds never add up.
  letGoLocked();
  auto assertion = system_->create();
  // letGoLocked already ran, so a refusal leaves no hold at all, the earlier one included.
  if (!assertion) return std::nullopt;
  assertion_ = std::move(assertion);
  // until_ counts from the caller's `from`, while the timer waits `length` from now on BootClock.
  until_ = from + std::chrono::duration_cast<TimePoint::duration>(length);

  // The handler keeps this value; any later letGoLocked bumps generation_, so this timer's
  // expire() then does nothing.
  const std::uint64_t generation = ++generation_;
  release_ = std::make_unique<Timer>(io_);
  release_->expires_after(length);
  release_->async_wait(
      [weak = weak_from_this(), generation](const boost::system::error_code& error) {
        // Only letGoLocked cancels, and it has already released the hold.
        if (error == boost::asio::error::operation_aborted) return;
        // Any other ending of the wait ends the hold too. The release takes the mutex, which a
        // blocking hold may own for a while: wait for it on the blocking pool, not here.
        if (auto self = weak.lock()) {
          boost::asio::post(BlockingExecutors::of(self->io_).executor(BlockingLane::files),
                            [self, generation] { self->expire(generation); });
        }
      });
  return until_;
}

bool SleepAssertion::letGoLocked() {
  ++generation_;
  if (release_) {
    release_->cancel();
    release_.reset();
  }
  until_.reset();
  if (!assertion_) return false;
  assertion_.reset();
  return true;
}

void SleepAssertion::expire(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation == generation_) letGoLocked();
}

}  // namespace zulmo
