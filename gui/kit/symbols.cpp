/*
 * Turns symbol names into pixmaps. glyph() prefers the desktop theme's icon for names in the
 * table, recoloured to one colour, and otherwise draws the symbol itself. drawSymbol works in a 10
 * x 10 box that drawnGlyph scales to the size asked. tile() puts a white glyph on a rounded
 * square, and icon() wraps glyph() in a QIcon. Pixmaps are made at the application's device pixel
 * ratio and sized in logical pixels.
 */
#include "gui/kit/symbols.h"

#include <cmath>
#include <map>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace zulmo {

namespace {

const std::map<QString, QString>& themeNames() {
  static const std::map<QString, QString> names{
      {"gearshape", "emblem-system-symbolic"},
      {"chart.bar", "utilities-system-monitor-symbolic"},
      {"clock.arrow.circlepath", "document-open-recent-symbolic"},
      {"link", "insert-link-symbolic"},
      {"network", "network-workgroup-symbolic"},
      {"info.circle", "help-about-symbolic"},
      {"checklist", "view-list-symbolic"},
      {"note.text", "accessories-text-editor-symbolic"},
      {"heart.text.square", "emblem-favorite-symbolic"},
      {"apple.intelligence", "starred-symbolic"},
      {"bolt", "system-run-symbolic"},
      {"location", "find-location-symbolic"},
      {"cup.and.saucer", "preferences-desktop-screensaver-symbolic"},
      {"power", "system-shutdown-symbolic"},
      {"bell", "preferences-system-notifications-symbolic"},
      {"wifi", "network-wireless-symbolic"},
      {"square.grid.2x2", "view-app-grid-symbolic"},
      {"macbook.and.iphone", "computer-symbolic"},
      {"magnifyingglass", "edit-find-symbolic"},
      {"eye", "view-reveal-symbolic"},
      {"eye.slash", "view-conceal-symbolic"},
      {"terminal", "utilities-terminal-symbolic"},
  };
  return names;
}

// Draws one symbol in a 10 x 10 box with pen and brush in `color`.
void drawSymbol(QPainter& p, const QString& s, const QColor& color) {
  // Pen width and coordinates are in box units, so they scale with the size: at 20 pixels the 1.1
  // line is 2.2 wide.
  QPen pen(color, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Sets only the brush: shapes drawn after it are filled, and those drawn before stay outlines.
  const auto fill = [&] { p.setBrush(color); };
  if (s == "gearshape") {
    for (int i = 0; i < 8; ++i) {
      // Eight teeth at 45° steps, each running from radius 3.2 to 4.6 around the centre, just
      // outside the ring of radius 3.
      const double a = i * M_PI / 4;
      p.drawLine(QPointF(5 + 3.2 * std::cos(a), 5 + 3.2 * std::sin(a)),
                 QPointF(5 + 4.6 * std::cos(a), 5 + 4.6 * std::sin(a)));
    }
    p.drawEllipse(QPointF(5, 5), 3.0, 3.0);
    p.drawEllipse(QPointF(5, 5), 1.1, 1.1);
  } else if (s == "chart.bar") {
    fill();
    // Three bars standing on y = 9, filled with no outline.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(1, 5, 2, 4));
    p.drawRect(QRectF(4, 2, 2, 7));
    p.drawRect(QRectF(7, 4, 2, 5));
  } else if (s == "clock.arrow.circlepath") {
    // Qt angles are in sixteenths of a degree. Starting at 120° and sweeping 300° clockwise leaves
    // a 60° gap at the upper left, where the filled arrowhead sits.
    p.drawArc(QRectF(1, 1, 8, 8), 120 * 16, -300 * 16);
    p.drawLine(QPointF(5, 3), QPointF(5, 5));
    p.drawLine(QPointF(5, 5), QPointF(6.6, 6));
    fill();
    p.drawPolygon(QPolygonF({QPointF(0.6, 2.0), QPointF(3.2, 1.6), QPointF(1.8, 4.0)}));
  } else if (s == "link") {
    p.save();
    p.translate(5, 5);
    // Two links tilted 45°, overlapping by 0.8 units in the middle; save and restore confine the
    // rotation to them.
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-4.6, -1.6, 5, 3.2), 1.6, 1.6);
    p.drawRoundedRect(QRectF(-0.4, -1.6, 5, 3.2), 1.6, 1.6);
    p.restore();
  } else if (s == "network" || s == "globe") {
    p.drawEllipse(QRectF(0.8, 0.8, 8.4, 8.4));
    p.drawEllipse(QRectF(3, 0.8, 4, 8.4));
    p.drawLine(QPointF(0.8, 5), QPointF(9.2, 5));
  } else if (s == "info.circle") {
    p.drawEllipse(QRectF(0.8, 0.8, 8.4, 8.4));
    p.drawLine(QPointF(5, 4.4), QPointF(5, 7.4));
    fill();
    p.drawEllipse(QPointF(5, 2.9), 0.5, 0.5);
  } else if (s == "checklist") {
    for (int i = 0; i < 3; ++i) {
      // Rows sit at y = 2, 5 and 8, each a tick and a line.
      const double y = 2 + i * 3;
      p.drawPolyline(QPolygonF({QPointF(0.8, y), QPointF(1.6, y + 0.8), QPointF(3, y - 0.8)}));
      p.drawLine(QPointF(4.4, y), QPointF(9.2, y));
    }
  } else if (s == "note.text") {
    p.drawRoundedRect(QRectF(1.2, 0.8, 7.6, 8.4), 1.2, 1.2);
    for (double y : {3.2, 5.0, 6.8}) p.drawLine(QPointF(3, y), QPointF(7, y));
  } else if (s == "heart.text.square") {
    QPainterPath heart;
    heart.moveTo(5, 8.8);
    // The heart runs from its bottom point at (5, 8.8) up round the left lobe to the dip at (5,
    // 2.8), then round the right lobe back down.
    heart.cubicTo(0, 5.4, 0.4, 1.2, 3, 1.4);
    heart.cubicTo(4.2, 1.5, 5, 2.8, 5, 2.8);
    heart.cubicTo(5, 2.8, 5.8, 1.5, 7, 1.4);
    heart.cubicTo(9.6, 1.2, 10, 5.4, 5, 8.8);
    fill();
    p.drawPath(heart);
  } else if (s == "apple.intelligence" || s == "sparkles") {
    QPainterPath star;
    star.moveTo(5, 0.5);
    // Each curve bends towards the centre, making a four-pointed star with its tips 0.5 from the
    // box's edges.
    star.quadTo(5.6, 4.4, 9.5, 5);
    star.quadTo(5.6, 5.6, 5, 9.5);
    star.quadTo(4.4, 5.6, 0.5, 5);
    star.quadTo(4.4, 4.4, 5, 0.5);
    fill();
    p.drawPath(star);
  } else if (s == "bolt") {
    fill();
    p.drawPolygon(QPolygonF({QPointF(6, 0.5), QPointF(2, 5.6), QPointF(4.8, 5.6), QPointF(4, 9.5),
                             QPointF(8, 4.4), QPointF(5.2, 4.4)}));
  } else if (s == "location") {
    fill();
    p.drawPolygon(
        QPolygonF({QPointF(9.2, 0.8), QPointF(0.8, 4.4), QPointF(4.8, 5.2), QPointF(5.6, 9.2)}));
  } else if (s == "cup.and.saucer") {
    p.drawRoundedRect(QRectF(1.4, 2, 5.4, 5), 1, 1);
    p.drawArc(QRectF(5.8, 3, 3, 2.8), 90 * 16, -180 * 16);
    p.drawLine(QPointF(0.6, 8.6), QPointF(8.4, 8.6));
  } else if (s == "power") {
    // The arc leaves a 60° gap at the top, from 60° to 120°, where the line stands.
    p.drawArc(QRectF(1.2, 1.6, 7.6, 7.6), 60 * 16, -300 * 16);
    p.drawLine(QPointF(5, 0.6), QPointF(5, 4.8));
  } else if (s == "bell") {
    QPainterPath bell;
    bell.moveTo(1.2, 7.6);
    bell.lineTo(8.8, 7.6);
    bell.cubicTo(7.4, 6.4, 7.8, 1.6, 5, 1.4);
    bell.cubicTo(2.2, 1.6, 2.6, 6.4, 1.2, 7.6);
    fill();
    p.drawPath(bell);
    p.drawEllipse(QPointF(5, 8.6), 1, 0.8);
  } else if (s == "wifi") {
    // Two arcs from 45°, each spanning 90°, form an upward fan above the dot.
    p.drawArc(QRectF(0.4, 1.4, 9.2, 9.2), 45 * 16, 90 * 16);
    p.drawArc(QRectF(2.2, 3.4, 5.6, 5.6), 45 * 16, 90 * 16);
    fill();
    p.drawEllipse(QPointF(5, 7.9), 0.9, 0.9);
  } else if (s == "square.grid.2x2") {
    fill();
    // Four rounded squares 3.4 across, with a 1.2 gap between them.
    for (double x : {1.0, 5.6})
      for (double y : {1.0, 5.6}) p.drawRoundedRect(QRectF(x, y, 3.4, 3.4), 0.8, 0.8);
  } else if (s == "macbook.and.iphone") {
    p.drawRoundedRect(QRectF(1.2, 1.6, 6.6, 4.8), 0.8, 0.8);
    p.drawLine(QPointF(0.2, 8), QPointF(7.6, 8));
    p.drawRoundedRect(QRectF(8, 4, 1.8, 4.6), 0.4, 0.4);
  } else if (s == "magnifyingglass") {
    p.drawEllipse(QRectF(0.8, 0.8, 6, 6));
    p.drawLine(QPointF(6, 6), QPointF(9.2, 9.2));
  } else if (s == "eye" || s == "eye.slash") {
    QPainterPath eye;
    eye.moveTo(0.6, 5);
    eye.quadTo(5, -0.6, 9.4, 5);
    eye.quadTo(5, 10.6, 0.6, 5);
    p.drawPath(eye);
    p.drawEllipse(QPointF(5, 5), 1.5, 1.5);
    if (s == "eye.slash") p.drawLine(QPointF(1.4, 1.4), QPointF(8.6, 8.6));
  } else if (s == "terminal") {
    p.drawRoundedRect(QRectF(0.6, 1.2, 8.8, 7.6), 1.2, 1.2);
    p.drawPolyline(QPolygonF({QPointF(2.4, 3.6), QPointF(4, 5), QPointF(2.4, 6.4)}));
    p.drawLine(QPointF(4.8, 6.6), QPointF(7.2, 6.6));
  } else if (s == "bubble.left.and.bubble.right") {
    p.drawRoundedRect(QRectF(0.6, 0.8, 6, 4.2), 1.6, 1.6);
    p.drawRoundedRect(QRectF(3.4, 4.6, 6, 4.2), 1.6, 1.6);
  } else if (s == "hexagon") {
    QPolygonF hex;
    for (int i = 0; i < 6; ++i) {
      // Corners start at 30° and step by 60°, so one points straight up and one straight down.
      const double a = M_PI / 6 + i * M_PI / 3;
      hex << QPointF(5 + 4.4 * std::cos(a), 5 + 4.4 * std::sin(a));
    }
    p.drawPolygon(hex);
  } else if (s == "exclamationmark.triangle" || s == "exclamationmark.shield.fill" ||
             s == "checkmark.shield.fill" || s == "checkmark.circle.fill") {
    // The shield and circle shapes are filled; the triangle has its brush removed, so it stays an
    // outline.
    const bool shield = s.contains("shield");
    const bool circle = s.contains("circle");
    fill();
    if (shield) {
      QPainterPath body;
      body.moveTo(5, 0.4);
      body.lineTo(9, 1.8);
      body.cubicTo(9, 6, 7.6, 8.2, 5, 9.6);
      body.cubicTo(2.4, 8.2, 1, 6, 1, 1.8);
      body.closeSubpath();
      p.drawPath(body);
    } else if (circle) {
      p.drawEllipse(QRectF(0.6, 0.6, 8.8, 8.8));
    } else {
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(QPolygonF({QPointF(5, 0.8), QPointF(9.4, 8.8), QPointF(0.6, 8.8)}));
    }
    // The mark inside is cut out of a filled shape, drawn over an outline.
    const QColor mark = (shield || circle) ? QColor(Qt::white) : color;
    p.setPen(QPen(mark, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(mark);
    // Checkmarks drop the brush so the polyline is not filled. The exclamation mark is a stem and
    // a dot.
    if (s.startsWith("checkmark")) {
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(3, 5), QPointF(4.4, 6.4), QPointF(7, 3.6)}));
    } else {
      p.drawLine(QPointF(5, 3.4), QPointF(5, 5.8));
      p.drawEllipse(QPointF(5, 7.4), 0.4, 0.4);
    }
  } else {
    fill();
    // Names without a drawing get a filled circle 6 across.
    p.drawEllipse(QRectF(2, 2, 6, 6));
  }
}

double screenScale() { return qApp != nullptr ? qApp->devicePixelRatio() : 1.0; }

}  // namespace

namespace Symbols {

QString themeName(const QString& symbol) {
  const auto found = themeNames().find(symbol);
  // Names missing from the table give an empty string, which sends glyph() straight to the
  // drawing.
  return found == themeNames().end() ? QString() : found->second;
}

QPixmap drawnGlyph(const QString& symbol, const QColor& color, int size) {
  const double scale = screenScale();
  // At size 16 and ratio 2, the pixmap is 32 x 32 device pixels painted in 16 x 16 logical ones,
  // with the 10-unit box scaled by 1.6.
  QPixmap pixmap(QSize(size, size) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 10.0, size / 10.0);
  drawSymbol(p, symbol, color);
  return pixmap;
}

QPixmap glyph(const QString& symbol, const QColor& color, int size) {
  const auto name = themeName(symbol);
  // A table name the theme lacks, or whose pixmap comes back empty, falls through to the drawing.
  if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
    QPixmap pixmap = QIcon::fromTheme(name).pixmap(QSize(size, size), screenScale());
    if (!pixmap.isNull()) {
      // Symbolic theme icons are one colour; paint them in ours.
      QPainter p(&pixmap);
      // SourceIn keeps each pixel's alpha and replaces its colour, so the icon's shape takes
      // color.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRect(QPoint(0, 0), pixmap.size()), color);
      return pixmap;
    }
  }
  return drawnGlyph(symbol, color, size);
}

QPixmap tile(const QString& symbol, const QColor& color, int size) {
  const double scale = screenScale();
  QPixmap pixmap(QSize(size, size) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.25, size * 0.25);
  // The glyph is 10/16 of the tile, in whole pixels and at least 6. A 28 tile gets 280 / 16 = 17
  // and offset (28 - 17) / 2 = 5; an 8 tile gets 6 and offset 1.
  const int inner = std::max(6, size * 10 / 16);
  const int offset = (size - inner) / 2;
  p.drawPixmap(offset, offset, glyph(symbol, Qt::white, inner));
  return pixmap;
}

QIcon icon(const QString& symbol, const QColor& color, int size) {
  // The colour is painted into the single pixmap, so the icon does not follow later palette
  // changes.
  return QIcon(glyph(symbol, color, size));
}

}  // namespace Symbols

}  // namespace zulmo
