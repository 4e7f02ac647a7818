#pragma once
// Icons by what they show, from the desktop's icon theme, with fallbacks for thin themes.

#include <QColor>
#include <QIcon>

namespace zulmo {

enum class Symbol { pause, play, settings, update, power, link, checkmark, copy };

// The theme's icon, or a small drawing of the symbol when the theme has none.
QIcon themedIcon(Symbol symbol);
// Zulmo's own line drawing of the symbol in `ink`, whatever the theme holds (a theme may carry
// full-colour icons that clash beside the panel's others).
QIcon drawnIcon(Symbol symbol, const QColor& ink);

}  // namespace zulmo
