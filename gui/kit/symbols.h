#pragma once
// Symbols: the small pictures the settings window and its pages show, by name ("gearshape",
// "checklist", ...). Each comes from the desktop's freedesktop icon theme when it has a matching
// icon, else from a glyph drawn here, so the window looks whole on any desktop.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zulmo {

namespace Symbols {

// The freedesktop icon name used for a symbol, or empty when there is none.
QString themeName(const QString& symbol);
// The symbol in one colour, `size` pixels square (device independent), for the current screen.
QPixmap glyph(const QString& symbol, const QColor& color, int size);
// The same, drawn here whatever the theme holds.
QPixmap drawnGlyph(const QString& symbol, const QColor& color, int size);
// A `size`-point rounded square filled with `color`, the symbol on it in white (the sidebar's
// look).
QPixmap tile(const QString& symbol, const QColor& color, int size);
QIcon icon(const QString& symbol, const QColor& color, int size);

}  // namespace Symbols

}  // namespace zulmo
