#pragma once
// Icons by what they show, from the desktop's icon theme, with fallbacks for thin themes.

#include <QIcon>

namespace zulmo {

enum class Symbol { pause, play, settings, update, power, link, checkmark, copy };

// The theme's icon, or a small drawing of the symbol when the theme has none.
QIcon themedIcon(Symbol symbol);

}  // namespace zulmo
