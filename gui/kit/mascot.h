#pragma once
// Mascot: Zulmo's character, drawn in code (mascot_drawing.h), showing the server's state or, with
// no state, standing as decoration. It sways, breathes and hops by state, looks towards the
// pointer, lands with a spring when shown, squashes when clicked and blinks. It repaints at the
// display's frame rate only while visible, and not at all while the desktop asks for reduced
// motion (then it is still, with the state's eye openness).
//
// GUI thread only.

#include <chrono>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "app/controller_state.h"
#include "gui/kit/animation_clock.h"
#include "gui/kit/mascot_drawing.h"

namespace zulmo {

class Mascot : public QWidget {
  Q_OBJECT

 public:
  // Fills the size it is given (44, 60, 72 or 76 points square).
  explicit Mascot(std::optional<ControllerState> state = std::nullopt, QWidget* parent = nullptr,
                  std::shared_ptr<AnimationClock> clock = AnimationClock::system());
  ~Mascot() override;

  std::optional<ControllerState> state() const { return state_; }
  void setState(std::optional<ControllerState> state);
  // A watermark does not follow the pointer, ignores clicks and is drawn at the given opacity.
  void setWatermark(double opacity);

  // What the next paint draws.
  MascotPose pose() const;
  double lids() const;
  // Whether it repaints on every frame now.
  bool animating() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  double seconds() const { return static_cast<double>(monotonic_.nsecsElapsed()) / 1e9; }
  bool reduceMotion() const;
  void restartEyes();
  void scheduleBlink();
  void blinkStep(int step);
  void updateFrames();
  double landing() const;
  double squish() const;

  std::optional<ControllerState> state_;
  std::optional<double> watermark_;
  std::shared_ptr<AnimationClock> clock_;
  QElapsedTimer monotonic_;
  QTimer frames_;
  std::optional<double> shownAt_;    // landing spring start, per appearance
  std::optional<double> clickedAt_;  // click squash start
  double lidsFrom_ = 1.0;
  double lidsTo_ = 1.0;
  double lidsSince_ = -1;  // start of the 0.35 s lids animation
  std::optional<double> blinkLids_;
  std::unique_ptr<AnimationClock::Scheduled> eyesTask_;
};

}  // namespace zulmo
