/*
 * Tests the tray icon's animation. The free functions menuBarEyes and menuBarBounce map a state
 * and phase to an eye shape and a vertical offset. MenuBarIcon steps its phase through a per-state
 * schedule driven by a fake clock and emits changed on each step. icon() yields an icon at 18 and
 * 36 pixels. trayInk picks the drawing colour from hints about the tray. Each icon gets its own
 * fake clock, so time moves only when the test advances it.
 */
#include "gui/menu_bar_icon.h"

#include <gtest/gtest.h>

#include "gui/tray_icon.h"
#include "tests/gui/support/fake_animation_clock.h"

namespace zulmo {
namespace {

using std::chrono::milliseconds;
using State = ControllerState;

TEST(MenuBarIconTest, EyesAndBounceByStateAndPhase) {
  struct Case {
    State state;
    MenuBarEyes phase0, phase1;
    double bounce1;
    const char* value;
  };
  // Only busy bounces, by -1 in phase 1; stopped, busy and paused keep the same eyes in both
  // phases.
  const Case cases[] = {
      {State::stopped, MenuBarEyes::closed, MenuBarEyes::closed, 0, "Stopped"},
      {State::starting, MenuBarEyes::sleepy, MenuBarEyes::closed, 0, "Starting"},
      {State::running, MenuBarEyes::open, MenuBarEyes::closed, 0, "Running"},
      {State::busy, MenuBarEyes::wide, MenuBarEyes::wide, -1, "Working"},
      {State::paused, MenuBarEyes::sleepy, MenuBarEyes::sleepy, 0, "Paused"},
  };
  MenuBarIcon icon(std::make_shared<test::FakeAnimationClock>());
  EXPECT_EQ(MenuBarIcon::accessibleName(), "Zulmo");
  for (const auto& c : cases) {
    EXPECT_EQ(menuBarEyes(c.state, 0), c.phase0);
    EXPECT_EQ(menuBarEyes(c.state, 1), c.phase1);
    EXPECT_EQ(menuBarBounce(c.state, 0), 0);
    EXPECT_EQ(menuBarBounce(c.state, 1), c.bounce1);
    icon.setState(c.state);
    EXPECT_EQ(icon.accessibleValue(), c.value);
  }
}

TEST(MenuBarIconTest, PhaseScheduleByState) {
  auto clock = std::make_shared<test::FakeAnimationClock>();
  MenuBarIcon icon(clock);
  std::vector<int> phases;
  // Records the phase at every changed signal, so the end of the test can check the icon announced
  // its flips.
  QObject::connect(&icon, &MenuBarIcon::changed, [&] { phases.push_back(icon.phase()); });
  auto phaseAfter = [&](int ms) {
    clock->advance(milliseconds(ms));
    return icon.phase();
  };

  // Starting flips every 0.4 s.
  icon.setState(State::starting);
  // Starting flips at exactly 400 ms: 399 leaves phase 0, one more makes it 1, and another 400 ms
  // returns it to 0.
  EXPECT_EQ(phaseAfter(399), 0);
  EXPECT_EQ(phaseAfter(1), 1);
  EXPECT_EQ(icon.eyes(), MenuBarEyes::closed);
  EXPECT_EQ(phaseAfter(400), 0);

  // A new state restarts at phase 0; busy flips every 0.18 s and bounces in phase 1.
  icon.setState(State::busy);
  EXPECT_EQ(icon.phase(), 0);
  EXPECT_EQ(phaseAfter(179), 0);
  EXPECT_EQ(phaseAfter(1), 1);
  EXPECT_EQ(icon.bounce(), -1);
  EXPECT_EQ(phaseAfter(180), 0);

  // Running blinks for 0.14 s after a random 3 to 6 s.
  icon.setState(State::busy);  // the same state changes nothing
  clock->setRandom(milliseconds(5000));
  // The fake answers 5000 to the 3000 to 6000 ms draw. Phase 1 therefore starts at 5000 ms, lasts
  // 140 ms, and its end draws a fresh wait.
  icon.setState(State::running);
  EXPECT_EQ(clock->drawn().back(), std::pair(milliseconds(3000), milliseconds(6000)));
  EXPECT_EQ(phaseAfter(4999), 0);
  EXPECT_EQ(phaseAfter(1), 1);
  EXPECT_EQ(icon.eyes(), MenuBarEyes::closed);
  EXPECT_EQ(phaseAfter(139), 1);
  const auto draws = clock->drawn().size();
  EXPECT_EQ(phaseAfter(1), 0);
  EXPECT_EQ(clock->drawn().size(), draws + 1);  // a new wait, drawn afresh
  // The fresh wait is again 5000 ms from the fake, so the next blink lands 5000 ms after the last
  // one ended.
  EXPECT_EQ(phaseAfter(5000), 1);               // the next blink

  // Stopped and paused stand still, from phase 0.
  for (const auto still : {State::paused, State::stopped}) {
    // Each still state resets to phase 0 and leaves no timer pending.
    icon.setState(still);
    EXPECT_EQ(icon.phase(), 0);
    EXPECT_EQ(clock->pending(), 0U);
  }
  EXPECT_FALSE(phases.empty());
}

TEST(MenuBarIconTest, IconHasTheTraySizes) {
  MenuBarIcon icon(std::make_shared<test::FakeAnimationClock>());
  const QIcon picture = icon.icon(Qt::black);
  const auto sizes = picture.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(18, 18)));
  EXPECT_TRUE(sizes.contains(QSize(36, 36)));
  // A mask icon lets the tray recolour it.
  EXPECT_TRUE(picture.isMask());
}

// The tray's own word first; the app's palette never decides.
TEST(TrayInkTest, FollowsTheTraysBackground) {
  const QColor grey(80, 80, 80);
  const QColor plasmaDark(35, 38, 41);
  // In these cases a tray-supplied colour is used as is. A KDE desktop with a scheme colour uses
  // that colour. A GNOME-named desktop gets white even with the flag false. Black appears only for
  // an explicit false flag on another desktop.
  const struct {
    const char* name;
    TrayInkHints hints;
    QColor ink;
  } cases[] = {
      {"xembed tray asks", {grey, "GNOME", std::nullopt, false}, grey},
      {"GNOME top bar", {std::nullopt, "ubuntu:GNOME", std::nullopt, false}, Qt::white},
      {"Plasma scheme", {std::nullopt, "KDE", plasmaDark, true}, plasmaDark},
      {"Plasma without kdeglobals, dark", {std::nullopt, "KDE", std::nullopt, true}, Qt::white},
      {"light preference", {std::nullopt, "XFCE", std::nullopt, false}, Qt::black},
      {"nothing known", {std::nullopt, "", std::nullopt, std::nullopt}, Qt::white},
  };
  for (const auto& c : cases) EXPECT_EQ(trayInk(c.hints), c.ink) << c.name;
}

}  // namespace
}  // namespace zulmo
