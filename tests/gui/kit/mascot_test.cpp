/*
 * Tests the Mascot widget's animation scheduling against a fake clock and the shared
 * MotionPreference. The fixture forces motion on before each test and clears the override
 * afterwards, so one test's setting cannot leak into the next. The tests check three things.
 * Per-frame repainting runs only while the widget is shown and motion is allowed. Reduced motion
 * jumps straight to each state's eye openness with time held at zero. Blinks follow waits drawn
 * from the clock.
 */
#include "gui/kit/mascot.h"

#include <gtest/gtest.h>
#include <QTest>

#include "gui/kit/motion_preference.h"
#include "tests/gui/support/fake_animation_clock.h"

namespace zulmo {
namespace {

using std::chrono::milliseconds;

class MascotTest : public ::testing::Test {
 protected:
  MascotTest() { MotionPreference::instance().setOverride(false); }
  ~MascotTest() override { MotionPreference::instance().setOverride(std::nullopt); }

  std::shared_ptr<test::FakeAnimationClock> clock = std::make_shared<test::FakeAnimationClock>();
};

TEST_F(MascotTest, RepaintsPerFrameOnlyWhileShownAndMotionIsWelcome) {
  Mascot mascot(ControllerState::running, nullptr, clock);
  mascot.resize(76, 76);
  EXPECT_FALSE(mascot.animating());
  mascot.show();
  EXPECT_TRUE(mascot.animating());
  MotionPreference::instance().setOverride(true);
  EXPECT_FALSE(mascot.animating());
  MotionPreference::instance().setOverride(false);
  EXPECT_TRUE(mascot.animating());
  mascot.hide();
  EXPECT_FALSE(mascot.animating());
}

TEST_F(MascotTest, ReducedMotionShowsTheStatesEyesAtOnceAndNeverBlinks) {
  MotionPreference::instance().setOverride(true);
  Mascot mascot(ControllerState::running, nullptr, clock);
  for (const auto& [state, lids] :
       {std::pair{ControllerState::paused, 0.35}, std::pair{ControllerState::stopped, 0.0},
        std::pair{ControllerState::busy, 1.0}}) {
    mascot.setState(state);
    EXPECT_EQ(mascot.lids(), lids);
    EXPECT_EQ(mascot.pose().time, 0);
  }
  mascot.setState(ControllerState::running);
  // Even back in the running state, reduced motion leaves no blink timer pending.
  EXPECT_EQ(clock->pending(), 0U);
}

TEST_F(MascotTest, BlinksEveryThreeToSixSecondsOnlyWhenRunningOrDecorative) {
  clock->setRandom(milliseconds(4200));
  Mascot mascot(std::nullopt, nullptr, clock);
  ASSERT_EQ(clock->drawn().size(), 1U);
  // The wait is drawn from 3000 to 6000 ms. The fake returns 4200, so the lids stay fully open
  // until exactly 4200 ms have passed.
  EXPECT_EQ(clock->drawn().back(), std::pair(milliseconds(3000), milliseconds(6000)));
  QTest::qWait(400);  // the 0.35 s opening has run its course
  EXPECT_EQ(mascot.lids(), 1.0);

  clock->advance(milliseconds(4199));
  EXPECT_EQ(mascot.lids(), 1.0);
  std::vector<double> seen;
  // One more millisecond ends the 4200 ms wait and starts the blink, whose lids then step in 45 ms
  // frames.
  for (int step = 0; step < 4; ++step) {
    clock->advance(milliseconds(step == 0 ? 1 : 45));
    seen.push_back(mascot.lids());
  }
  EXPECT_EQ(seen, (std::vector<double>{0.45, 0.12, 0.45, 1.0}));
  // The frame after the lids reopen draws the next wait from the clock.
  clock->advance(milliseconds(45));
  EXPECT_EQ(clock->drawn().size(), 2U);  // the next sleep

  // Only running or no state blinks, so each of these states must cancel the pending wait.
  for (const auto state : {ControllerState::busy, ControllerState::starting,
                           ControllerState::paused, ControllerState::stopped}) {
    mascot.setState(state);
    EXPECT_EQ(clock->pending(), 0U);
  }
  mascot.setState(ControllerState::running);
  EXPECT_EQ(clock->pending(), 1U);
}

}  // namespace
}  // namespace zulmo
