#pragma once
// The integrations, one function per integration, each in its own file in this folder with the
// sections its page adds. Integration::all() lists them in the settings window's order.

#include <QColor>

#include "gui/kit/palette.h"
#include "gui/settings/integration.h"

namespace zulmo {

// The tiles' colours beyond the palette's (Palette), light appearance.
namespace TileColor {
inline constexpr QColor pink{255, 45, 85};
inline constexpr QColor purple{175, 82, 222};
inline constexpr QColor yellow{255, 204, 0};
inline constexpr QColor cyan{50, 173, 230};
inline constexpr QColor mint{0, 199, 190};
inline constexpr QColor brown{162, 132, 94};
}  // namespace TileColor

Integration remindersIntegration();
Integration notesIntegration();
Integration healthIntegration();
Integration localAIIntegration();
Integration shortcutsIntegration();
Integration locationIntegration();
Integration stayAwakeIntegration();
Integration systemIntegration();
Integration notificationsIntegration();
Integration networkIntegration();
Integration appsIntegration();
Integration nearbyComputersIntegration();

}  // namespace zulmo
