/*
 * Describes the Apps integration. It has no permission, privacy page or sections of its own, so
 * its page shows only the header, tool switches and sample sentence.
 */
#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration appsIntegration() {
  return {
      .id = "apps",
      .name = QString::fromUtf8("Apps"),
      .icon = QStringLiteral("square.grid.2x2"),
      .color = TileColor::mint,
      .blurb = QString::fromUtf8(
          "Lets an app see what is installed and open here, and open or quit an app for you."),
      .sampleQuery = QString::fromUtf8("What apps are open on my computer right now?"),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
