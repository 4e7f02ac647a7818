/*
 * Paints a disc with a one-pixel midlight outline and places a stateless Mascot inside it, inset
 * on every side. The fill is the palette's base colour when that is light enough, otherwise a
 * fixed pale tint.
 */
#include "gui/kit/mascot_disc.h"

#include <QPainter>

#include "gui/kit/mascot.h"

namespace zulmo {

QColor mascotDiscColor(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  // A lightness of 0.75 or more counts as light.
  if (base.lightnessF() >= 0.75) return base;
  // The body's lavender, nearly white.
  return QColor(236, 233, 250);
}

MascotDisc::MascotDisc(int side, int inset, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  auto* mascot = new Mascot(std::nullopt, this);
  // The mascot is a child, so the disc owns and deletes it.
  mascot->setGeometry(inset, inset, side - 2 * inset, side - 2 * inset);
}

void MascotDisc::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Midlight), 1));
  p.setBrush(mascotDiscColor(palette()));
  // The half-pixel offset and one pixel less on each side keep the 1 px outline inside the widget.
  p.drawEllipse(QRectF(0.5, 0.5, width() - 1, height() - 1));
}

}  // namespace zulmo
