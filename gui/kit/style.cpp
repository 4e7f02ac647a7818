/*
 * Text styles are the application font scaled by fixed factors, and secondary text is the
 * palette's WindowText at 55% opacity. label() and symbolLabel() build plain-text labels from
 * those.
 */
#include "gui/kit/style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPalette>

#include "gui/kit/symbols.h"

namespace zulmo::Style {

QFont font(Text text) {
  QFont f = QApplication::font();
  // A font sized in pixels reports a point size of -1, and then the base is 10 points. With base
  // 10, a large title is 21 points and a caption 8.5.
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
  switch (text) {
    case Text::largeTitle:
      f.setPointSizeF(base * 2.1);
      break;
    case Text::title:
      f.setPointSizeF(base * 1.8);
      break;
    case Text::title2:
      f.setPointSizeF(base * 1.4);
      break;
    case Text::headline:
      f.setPointSizeF(base * 1.05);
      f.setWeight(QFont::DemiBold);
      break;
    case Text::body:
      break;
    case Text::callout:
      f.setPointSizeF(base * 0.95);
      break;
    case Text::caption:
      f.setPointSizeF(base * 0.85);
      break;
    case Text::caption2:
      f.setPointSizeF(base * 0.78);
      break;
  }
  return f;
}

QColor secondary() {
  QColor c = QApplication::palette().color(QPalette::WindowText);
  c.setAlphaF(0.55f);
  return c;
}

void setColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  // Both roles are set, so labels and text-entry widgets alike take the colour.
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QLabel* label(const QString& text, Text style, bool secondaryColor, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font(style));
  // Plain text keeps markup in the text from being rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  if (secondaryColor) setColor(l, secondary());
  if (style == Text::caption || style == Text::caption2 || style == Text::callout) {
    l->setWordWrap(true);
  }
  return l;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, Text style, const QColor& color,
                     QWidget* parent, Lines lines) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* picture = new QLabel(box);
  // The picture is 2 pixels shorter than a line of the style's font.
  const int size = QFontMetrics(font(style)).height() - 2;
  picture->setPixmap(Symbols::glyph(symbol, color, size));
  // When the text wraps, the picture stays level with its first line.
  row->addWidget(picture, 0, lines == Lines::wraps ? Qt::AlignTop : Qt::Alignment());
  auto* words = label(text, style, false, box);
  words->setWordWrap(lines == Lines::wraps);
  setColor(words, color);
  if (lines == Lines::wraps) {
    // All the width there is, so that it breaks only where it must.
    row->addWidget(words, 1);
  } else {
    row->addWidget(words);
    // The stretch keeps picture and text together at the left.
    row->addStretch();
  }
  box->setAccessibleName(text);
  return box;
}

}  // namespace zulmo::Style
