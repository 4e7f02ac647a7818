#pragma once
// AnimationClock: the timers and the randomness behind the tray's small animations (the icon's
// phase, the mascot's blinks), behind an interface so tests step time by hand instead of sleeping.
//
// Thread-safety: GUI thread only. Callbacks run on the GUI thread.

#include <chrono>
#include <functional>
#include <memory>

namespace zulmo {

class AnimationClock {
 public:
  // A scheduled call: destroying it, or cancel(), makes sure it never runs.
  class Scheduled {
   public:
    virtual ~Scheduled() = default;
    virtual void cancel() = 0;
  };

  virtual ~AnimationClock() = default;
  // Calls `fire` once `delay` has passed on a monotonic clock, unless cancelled first.
  [[nodiscard]] virtual std::unique_ptr<Scheduled> after(std::chrono::milliseconds delay,
                                                         std::function<void()> fire) = 0;
  // A time drawn uniformly from [low, high].
  virtual std::chrono::milliseconds uniform(std::chrono::milliseconds low,
                                            std::chrono::milliseconds high) = 0;

  // Qt's timers and a seeded random engine; shared by every widget.
  static std::shared_ptr<AnimationClock> system();
};

}  // namespace zulmo
