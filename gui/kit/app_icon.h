#pragma once
// Zulmo's own face for its windows: the colour app icon (packaging/icons), built into the program
// so every window shows it also where no icon theme has `zulmo` (a build run from its folder).

#include <QIcon>

namespace zulmo {

// The app icon at 16 to 256 px.
QIcon appIcon();

}  // namespace zulmo
