#include "gui/kit/mascot.h"

#include <QPainter>

namespace zulmo {

Mascot::Mascot(std::optional<ControllerState> state, QWidget* parent)
    : QWidget(parent), state_(state) {
  setAccessibleName(QStringLiteral("Zulmo"));
}

void Mascot::setState(std::optional<ControllerState> state) {
  if (state_ == state) return;
  state_ = state;
  update();
}

void Mascot::setWatermark(double opacity) {
  watermark_ = opacity;
  setAttribute(Qt::WA_TransparentForMouseEvents);
  update();
}

void Mascot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(watermark_.value_or(1.0));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(124 / 255.0, 107 / 255.0, 240 / 255.0));
  p.drawEllipse(rect().adjusted(4, 4, -4, -4));
}

}  // namespace zulmo
