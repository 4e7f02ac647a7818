/*
 * Gives each Symbol an icon. themedIcon tries a list of icon-theme names per symbol, symbolic
 * names first, and keeps the first one the theme holds. If none match, it falls back to drawnIcon
 * in the palette's window-text colour. drawnIcon paints one 16-unit drawing from drawSymbol onto
 * transparent pixmaps at three sizes.
 */
#include "gui/kit/themed_icon.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace zulmo {
namespace {

// The list order is the preference. If no name matches, the result is a null QIcon, which
// themedIcon reads as "none found".
QIcon firstOf(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (QIcon::hasThemeIcon(QString::fromLatin1(name))) {
      return QIcon::fromTheme(QString::fromLatin1(name));
    }
  }
  return {};
}

// The symbol drawn in a 16-unit square, for desktops whose icon theme lacks it.
void drawSymbol(QPainter& p, Symbol symbol) {
  // Every coordinate below is in a 16×16 square; drawnIcon's scale maps it to 16, 32 or 48 pixels.
  const QPointF centre(8, 8);
  switch (symbol) {
    case Symbol::pause:
      p.drawEllipse(centre, 6.5, 6.5);
      p.drawLine(QPointF(6.5, 5.5), QPointF(6.5, 10.5));
      p.drawLine(QPointF(9.5, 5.5), QPointF(9.5, 10.5));
      break;
    case Symbol::play: {
      p.drawEllipse(centre, 6.5, 6.5);
      QPainterPath triangle({6.5, 5.2});
      triangle.lineTo(11, 8);
      triangle.lineTo(6.5, 10.8);
      triangle.closeSubpath();
      p.drawPath(triangle);
      break;
    }
    case Symbol::settings: {
      // Draws eight teeth 45 degrees apart, each running from radius 4.8 to 6.8. For example, i=2
      // (a=π/2) gives a tooth from (8,12.8) to (8,14.8), below the centre because y points down.
      for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * 4.8,
                   centre + QPointF(std::cos(a), std::sin(a)) * 6.8);
      }
      p.drawEllipse(centre, 4.6, 4.6);
      p.drawEllipse(centre, 1.8, 1.8);
      break;
    }
    case Symbol::update:
      p.drawEllipse(centre, 6.5, 6.5);
      p.drawLine(QPointF(8, 4.5), QPointF(8, 11));
      p.drawLine(QPointF(5.3, 8.5), QPointF(8, 11.2));
      p.drawLine(QPointF(10.7, 8.5), QPointF(8, 11.2));
      break;
    case Symbol::power:
      // Qt arc angles are in sixteenths of a degree. Starting at 120° and sweeping 300° leaves a
      // 60° gap centred on the top, where the vertical stroke sits.
      p.drawArc(QRectF(1.8, 2.5, 12.4, 12.4), 120 * 16, 300 * 16);
      p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
      break;
    case Symbol::link:
      // The rotation about the centre lays both rounded links along a diagonal; restore undoes it.
      p.save();
      p.translate(centre);
      p.rotate(-45);
      p.drawRoundedRect(QRectF(-7, -2.4, 7.6, 4.8), 2.4, 2.4);
      p.drawRoundedRect(QRectF(-0.6, -2.4, 7.6, 4.8), 2.4, 2.4);
      p.restore();
      break;
    case Symbol::checkmark:
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
      break;
    case Symbol::copy:
      p.drawRoundedRect(QRectF(5.5, 2, 8.5, 9.5), 1.8, 1.8);
      p.drawRoundedRect(QRectF(2, 5, 8.5, 9.5), 1.8, 1.8);
      break;
  }
}

}  // namespace

QIcon drawnIcon(Symbol symbol, const QColor& ink) {
  QIcon icon;
  // Each size scales the same drawing. At 32 pixels the factor is 2.0, so the 1.3 pen is drawn 2.6
  // pixels wide.
  for (const int side : {16, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 16.0, side / 16.0);
    p.setPen(QPen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    drawSymbol(p, symbol);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon themedIcon(Symbol symbol) {
  QIcon themed;
  switch (symbol) {
    case Symbol::pause:
      themed = firstOf({"media-playback-pause-symbolic", "media-playback-pause"});
      break;
    case Symbol::play:
      themed = firstOf({"media-playback-start-symbolic", "media-playback-start"});
      break;
    case Symbol::settings:
      themed = firstOf({"emblem-system-symbolic", "preferences-system", "configure"});
      break;
    case Symbol::update:
      themed = firstOf({"software-update-available-symbolic", "software-update-available"});
      break;
    case Symbol::power:
      themed = firstOf({"system-shutdown-symbolic", "system-shutdown", "application-exit"});
      break;
    case Symbol::link:
      themed = firstOf({"insert-link-symbolic", "insert-link"});
      break;
    case Symbol::checkmark:
      themed = firstOf({"object-select-symbolic", "object-select"});
      break;
    case Symbol::copy:
      themed = firstOf({"edit-copy-symbolic", "edit-copy"});
      break;
  }
  // The fallback takes the application's current window-text colour at the time of the call.
  return themed.isNull() ? drawnIcon(symbol, QApplication::palette().color(QPalette::WindowText))
                         : themed;
}

}  // namespace zulmo
