#pragma once
// MenuBarIcon: the tray's picture of the server's state: the small mascot with eyes and a bounce
// chosen by the state and an animation phase (0 or 1). The phase is driven by a loop that restarts
// whenever the state changes: starting flips it every 0.4 s, busy every 0.18 s, running blinks
// (phase 1 for 0.14 s) every 3 to 6 s at random; stopped and paused stay still.
//
// GUI thread only.

#include <memory>

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>

#include "app/controller_state.h"
#include "gui/kit/animation_clock.h"
#include "gui/kit/mascot_drawing.h"

namespace zulmo {

MenuBarEyes menuBarEyes(ControllerState state, int phase);
// Points upward; -1 while busy in phase 1.
double menuBarBounce(ControllerState state, int phase);

class MenuBarIcon : public QObject {
  Q_OBJECT

 public:
  explicit MenuBarIcon(std::shared_ptr<AnimationClock> clock = AnimationClock::system(),
                       QObject* parent = nullptr);
  ~MenuBarIcon() override;

  ControllerState state() const { return state_; }
  // Restarts the animation (phase 0) when the state differs.
  void setState(ControllerState state);
  int phase() const { return phase_; }
  MenuBarEyes eyes() const { return menuBarEyes(state_, phase_); }
  double bounce() const { return menuBarBounce(state_, phase_); }

  // The picture at the sizes trays ask for, in `ink`.
  QIcon icon(const QColor& ink) const;
  static QString accessibleName() { return QStringLiteral("Zulmo"); }
  // "Stopped", "Starting", "Running", "Working" or "Paused".
  QString accessibleValue() const;

 signals:
  // After the state or the phase changed.
  void changed();

 private:
  void restart();
  void step();
  void setPhase(int phase);

  std::shared_ptr<AnimationClock> clock_;
  ControllerState state_ = ControllerState::stopped;
  int phase_ = 0;
  std::unique_ptr<AnimationClock::Scheduled> next_;
};

}  // namespace zulmo
