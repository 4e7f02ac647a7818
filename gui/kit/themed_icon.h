#pragma once
// Icons by what they show, from the desktop's icon theme, with fallbacks for thin themes.

#include <QIcon>

namespace zulmo {

enum class Symbol { pause, play, settings, update, power, link, checkmark, copy };

// Empty when the theme has none of the names (then show text alone).
QIcon themedIcon(Symbol symbol);

}  // namespace zulmo
