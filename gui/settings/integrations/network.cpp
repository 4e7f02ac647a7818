/*
 * Describes the Wi-Fi & Processes integration. It has no permission, privacy page or sections of
 * its own, so its page holds only the header, the tool switches and the sample question.
 */
#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration networkIntegration() {
  return {
      .id = "network",
      .name = QString::fromUtf8("Wi-Fi & Processes"),
      .icon = QStringLiteral("wifi"),
      .color = TileColor::cyan,
      .blurb = QString::fromUtf8("Lets an app see how this computer is connected and check whether "
                                 "a program is still running."),
      .sampleQuery = QString::fromUtf8("Is Blender still running on my computer?"),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
