/*
 * Maps the controller state and a 0/1 phase to the mascot's eyes and bounce, and runs the loop
 * that flips the phase. setState restarts the loop. step schedules the next tick on the
 * AnimationClock and keeps its handle in next_. Each tick calls setPhase, which emits changed on a
 * real change, then schedules again.
 */
#include "gui/menu_bar_icon.h"

#include <QPixmap>

namespace zulmo {

using std::chrono::milliseconds;

MenuBarEyes menuBarEyes(ControllerState state, int phase) {
  switch (state) {
    case ControllerState::stopped:
      return MenuBarEyes::closed;
    case ControllerState::starting:
      // Phase 1 is the blink in starting and running. Busy keeps wide eyes in both phases and
      // differs only by its bounce.
      return phase == 1 ? MenuBarEyes::closed : MenuBarEyes::sleepy;
    case ControllerState::running:
      return phase == 1 ? MenuBarEyes::closed : MenuBarEyes::open;
    case ControllerState::busy:
      return MenuBarEyes::wide;
    case ControllerState::paused:
      return MenuBarEyes::sleepy;
  }
  return MenuBarEyes::open;
}

double menuBarBounce(ControllerState state, int phase) {
  return state == ControllerState::busy && phase == 1 ? -1 : 0;
}

MenuBarIcon::MenuBarIcon(std::shared_ptr<AnimationClock> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)) {}

MenuBarIcon::~MenuBarIcon() = default;

void MenuBarIcon::setState(ControllerState state) {
  if (state == state_) return;
  state_ = state;
  restart();
  emit changed();
}

QString MenuBarIcon::accessibleValue() const {
  return QString::fromUtf8(displayText(state_).data(),
                           static_cast<qsizetype>(displayText(state_).size()));
}

void MenuBarIcon::restart() {
  // The old tick's handle is cleared and the phase reset without emitting changed; setState emits
  // once after this.
  next_.reset();
  phase_ = 0;
  step();
}

void MenuBarIcon::setPhase(int phase) {
  if (phase == phase_) return;
  phase_ = phase;
  emit changed();
}

void MenuBarIcon::step() {
  switch (state_) {
    case ControllerState::starting:
      next_ = clock_->after(milliseconds(400), [this] {
        setPhase(1 - phase_);
        step();
      });
      return;
    case ControllerState::busy:
      next_ = clock_->after(milliseconds(180), [this] {
        setPhase(1 - phase_);
        step();
      });
      return;
    case ControllerState::running:
      // Running keeps its eyes open for a random 3 to 6 s, then holds phase 1 for 140 ms before
      // scheduling the next wait. The inner call replaces next_ from inside the outer callback.
      next_ = clock_->after(clock_->uniform(milliseconds(3000), milliseconds(6000)), [this] {
        setPhase(1);
        next_ = clock_->after(milliseconds(140), [this] {
          setPhase(0);
          step();
        });
      });
      return;
    case ControllerState::stopped:
    case ControllerState::paused:
      return;
  }
}

QIcon MenuBarIcon::icon(const QColor& ink) const {
  QIcon icon;
  // Hosts take the size that fits their panel; sharp at 1x and 2x of the 18-point design and at
  // the panel sizes desktops use.
  for (const int pixels : {18, 22, 24, 32, 36, 48, 64}) {
    QImage image = menuBarImage(eyes(), bounce(), pixels / 18.0, ink);
    // A pixel ratio of 1 makes each image count at its own pixel size. For example, the 36-pixel
    // entry, drawn at scale 2.0, counts as 36 pixels.
    image.setDevicePixelRatio(1);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  // Marking the icon as a mask lets hosts that honour masks tint it to suit their panel.
  icon.setIsMask(true);
  return icon;
}

}  // namespace zulmo
