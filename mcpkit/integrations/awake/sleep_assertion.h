#pragma once
// SleepAssertion: owns at most one power assertion at a time and releases it when its time is up.
// Only holds made here count; other programs' holds are neither seen nor touched.
//
// Serial: every operation runs its whole body under one mutex on the blocking pool (creating an
// assertion is a blocking D-Bus call), so the callers' executors never wait and nothing suspends
// while the mutex is held. The end of a hold is an Asio timer on the io executor given at
// construction, on BootClock, which keeps counting while the machine sleeps; when it fires it
// re-enters the serial section to let go. Every new hold and every letGo() cancels the previous
// timer and bumps a generation number, so a stale timer never releases a newer hold.
//
// Create with std::make_shared. The io executor's context must outlive this object.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include "mcpkit/core/task.h"
#include "mcpkit/core/time_format.h"
#include "mcpkit/integrations/awake/power_assertions.h"

namespace zulmo {

// CLOCK_BOOTTIME: monotonic, and counts the time the machine spends suspended.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// The reactor's own wait counts on CLOCK_MONOTONIC, which stops during suspend: waiting at most
// this long at a time lets a hold that ran out while the machine slept end soon after it wakes.
struct BootClockWaitTraits {
  static constexpr std::chrono::seconds kLongestWait{30};
  static BootClock::duration to_wait_duration(const BootClock::duration& d) {
    return std::min<BootClock::duration>(d, kLongestWait);
  }
  static BootClock::duration to_wait_duration(const BootClock::time_point& t) {
    return to_wait_duration(t - BootClock::now());
  }
};

class SleepAssertion : public std::enable_shared_from_this<SleepAssertion> {
 public:
  SleepAssertion(std::shared_ptr<PowerAssertions> system, boost::asio::any_io_executor io);
  ~SleepAssertion();
  SleepAssertion(const SleepAssertion&) = delete;
  SleepAssertion& operator=(const SleepAssertion&) = delete;

  // Replaces any current hold with one of `minutes` counted from `from`; the end time, or nothing
  // when the system refused (then no hold is left, the earlier one included).
  Task<std::optional<TimePoint>> hold(std::int64_t minutes, TimePoint from);
  // The same for any length; the timer waits exactly `length`.
  Task<std::optional<TimePoint>> holdFor(std::chrono::nanoseconds length, TimePoint from);
  // Ends the current hold, if any; true when there was one.
  Task<bool> letGo();
  // When the current hold ends; nothing without a hold.
  Task<std::optional<TimePoint>> until();

 private:
  using Timer = boost::asio::basic_waitable_timer<BootClock, BootClockWaitTraits>;

  // Both require mutex_ held.
  bool letGoLocked();
  std::optional<TimePoint> holdLocked(std::chrono::nanoseconds length, TimePoint from);
  // The timer of hold `generation` ran out.
  void expire(std::uint64_t generation);

  const std::shared_ptr<PowerAssertions> system_;
  const boost::asio::any_io_executor io_;

  std::mutex mutex_;
  std::unique_ptr<PowerAssertions::Assertion> assertion_;  // the id
  std::unique_ptr<Timer> release_;
  std::optional<TimePoint> until_;
  std::uint64_t generation_ = 0;
};

}  // namespace zulmo
