#pragma once
// The colours of every window, in one place: the desktop-neutral system colours the panel, the
// settings window and the sidebar name (light appearance, sRGB), and Zulmo's own accent. Text
// colours that follow the desktop's theme (secondary text) come from Style instead.

#include <QColor>

namespace zulmo::Palette {

inline constexpr QColor gray{142, 142, 147};
inline constexpr QColor blue{0, 122, 255};
inline constexpr QColor green{52, 199, 89};
inline constexpr QColor red{255, 59, 48};
inline constexpr QColor orange{255, 149, 0};
inline constexpr QColor teal{48, 176, 199};
inline constexpr QColor indigo{88, 86, 214};

// The panel's accent (the Start button) and the mascot's body are one colour.
inline constexpr QColor accent{124, 107, 240};
// The mascot's eyes, mouth and desk.
inline constexpr QColor ink{42, 35, 80};

}  // namespace zulmo::Palette
