#pragma once
// ControllerTimers: the controller's timers (the 0.9 s start pause, the 0.7 s busy hold) behind an
// interface, so tests move time by hand instead of sleeping.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace zulmo {

class ControllerTimers {
 public:
  // A scheduled call; cancel() makes sure it never runs. Cancelling after it ran does nothing.
  class Pending {
   public:
    virtual ~Pending() = default;
    virtual void cancel() = 0;
  };

  virtual ~ControllerTimers() = default;
  // Calls `fire` on the controller's strand once `delay` has passed on a monotonic clock, unless
  // cancelled first.
  virtual std::shared_ptr<Pending> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) = 0;
  // The monotonic clock the delays are measured on.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// Steady timers on an executor (the controller's strand).
class AsioControllerTimers : public ControllerTimers {
 public:
  explicit AsioControllerTimers(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  std::shared_ptr<Pending> after(std::chrono::milliseconds delay,
                                 std::function<void()> fire) override;
  std::chrono::steady_clock::time_point now() const override;

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace zulmo
