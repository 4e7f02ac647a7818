/*
 * A button that paints itself: the Symbol's icon and the title, over a faint rounded highlight
 * while hovered or focused. setRow replaces both and asks for a new layout. The icon is a picture
 * baked in the palette's WindowText colour, so a palette change rebuilds it.
 */
#include "gui/kit/menu_row.h"

#include <QEvent>
#include <QPainter>

namespace zulmo {
namespace {
constexpr int kIcon = 16;
constexpr int kPadding = 8;
}  // namespace

MenuRow::MenuRow(Symbol symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setRow(symbol, title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MenuRow::setRow(Symbol symbol, const QString& title) {
  symbol_ = symbol;
  setIcon(drawnIcon(symbol, palette().color(QPalette::WindowText)));
  setText(title);
  setAccessibleName(title);
  updateGeometry();
  update();
}

QSize MenuRow::sizeHint() const {
  // With a font 17 pixels high the row is 17 + 12 = 29 high. The width is three paddings, the icon
  // and the title, matching paintEvent's layout: 8, icon 16, 8, title, 8.
  const int height = std::max(fontMetrics().height(), kIcon) + 2 * 6;
  return {kPadding * 3 + kIcon + fontMetrics().horizontalAdvance(text()), height};
}

void MenuRow::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    setIcon(drawnIcon(symbol_, palette().color(QPalette::WindowText)));
  }
}

void MenuRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void MenuRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_ || hasFocus()) {
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  // Centred vertically: in a 29-high row the icon's top is at (29 - 16) / 2 = 6.
  const QRect iconRect(kPadding, (height() - kIcon) / 2, kIcon, kIcon);
  if (!icon().isNull()) icon().paint(&painter, iconRect);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect textRect = rect().adjusted(kPadding * 2 + kIcon, 0, -kPadding, 0);
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace zulmo
