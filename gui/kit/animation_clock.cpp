/*
 * Supplies the real AnimationClock: each after() call makes a single-shot precise QTimer owned by
 * the returned handle, and uniform() draws from one Mersenne Twister seeded once from
 * std::random_device.
 */
#include "gui/kit/animation_clock.h"

#include <random>

#include <QTimer>

namespace zulmo {
namespace {

class QtScheduled : public AnimationClock::Scheduled {
 public:
  QtScheduled(std::chrono::milliseconds delay, std::function<void()> fire) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // The connection lives with the timer inside the handle, so destroying the handle means fire
    // never runs.
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    timer_.start(delay);
  }
  void cancel() override { timer_.stop(); }

 private:
  QTimer timer_;
};

class SystemClock : public AnimationClock {
 public:
  std::unique_ptr<Scheduled> after(std::chrono::milliseconds delay,
                                   std::function<void()> fire) override {
    return std::make_unique<QtScheduled>(delay, std::move(fire));
  }
  std::chrono::milliseconds uniform(std::chrono::milliseconds low,
                                    std::chrono::milliseconds high) override {
    // Both ends are included: low 100 ms and high 300 ms can return 100 or 300.
    std::uniform_int_distribution<std::chrono::milliseconds::rep> pick(low.count(), high.count());
    return std::chrono::milliseconds(pick(engine_));
  }

 private:
  std::mt19937 engine_{std::random_device{}()};
};

}  // namespace

std::shared_ptr<AnimationClock> AnimationClock::system() {
  // Built on the first call; every caller gets the same instance.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace zulmo
