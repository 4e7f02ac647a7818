#pragma once
// Style: the named text styles and text colours every window shares, and the small labels built
// from them. Colours are the palette's (gui/kit/palette.h); secondary text follows the theme.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "gui/kit/palette.h"

namespace zulmo::Style {

enum class Text { largeTitle, title, title2, headline, body, callout, caption, caption2 };
QFont font(Text text);
// The theme's text colour, faded.
QColor secondary();
inline QColor green() { return Palette::green; }
inline QColor red() { return Palette::red; }
inline QColor orange() { return Palette::orange; }
// A label in a text style; secondary colour when asked. Word wrap is on for body-like text.
QLabel* label(const QString& text, Text style, bool secondary = false, QWidget* parent = nullptr);
void setColor(QWidget* widget, const QColor& color);
// A small picture followed by text ("Verified" with its shield), on one line; a sentence that
// may need more room than a large font leaves `wraps` instead, beside the picture.
enum class Lines { one, wraps };
QWidget* symbolLabel(const QString& symbol, const QString& text, Text style, const QColor& color,
                     QWidget* parent = nullptr, Lines lines = Lines::one);

}  // namespace zulmo::Style
