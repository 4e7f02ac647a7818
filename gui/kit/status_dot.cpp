/*
 * Draws a circle 7 times scale_ across, where scale_ follows a looping 1.5-second animation. The
 * animation's value is ignored: its current time is split into a growing and a shrinking half.
 * updatePulse starts or stops it from pulsing_ and the desktop's reduced-motion setting.
 */
#include "gui/kit/status_dot.h"

#include <QPainter>

#include "gui/kit/motion_preference.h"

namespace zulmo {

namespace {
constexpr double kDiameter = 7;
constexpr double kLargest = 1.4;
}  // namespace

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
  // 7 × 1.4 = 9.8, truncated to 9, plus 1: a 10-point square holds the largest circle.
  const int side = static_cast<int>(kDiameter * kLargest) + 1;
  setFixedSize(side, side);
  // Out and back in one loop: 0.75 s each way, eased in and out.
  pulse_.setDuration(1500);
  pulse_.setLoopCount(-1);
  pulse_.setStartValue(0.0);
  pulse_.setEndValue(1.0);
  connect(&pulse_, &QVariantAnimation::valueChanged, this, [this] {
    // Each half eased in and out on its own.
    const double progress = static_cast<double>(pulse_.currentTime() % 750) / 750;
    const double eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(progress);
    const bool growing = pulse_.currentTime() < 750;
    // At 1,125 ms the dot is shrinking: progress is 375 / 750 = 0.5, eased to 0.5, so the scale is
    // 1.4 - 0.4 × 0.5 = 1.2.
    scale_ = growing ? 1 + (kLargest - 1) * eased : kLargest - (kLargest - 1) * eased;
    update();
  });
  connect(&MotionPreference::instance(), &MotionPreference::changed, this,
          [this] { updatePulse(); });
}

void StatusDot::setColour(const QColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void StatusDot::setPulsing(bool pulsing) {
  pulsing_ = pulsing;
  updatePulse();
}

void StatusDot::updatePulse() {
  if (pulsing_ && !MotionPreference::instance().reduceMotion()) {
    // Starting only when stopped keeps a running pulse from jumping back to its start.
    if (pulse_.state() != QAbstractAnimation::Running) pulse_.start();
    return;
  }
  pulse_.stop();
  scale_ = 1.0;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  const double diameter = kDiameter * scale_;
  painter.drawEllipse(QRectF(rect()).center(), diameter / 2, diameter / 2);
}

}  // namespace zulmo
