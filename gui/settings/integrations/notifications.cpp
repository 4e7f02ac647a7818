/*
 * Describes the notifications integration for the settings list: tile text, icon and colour only,
 * with no permission, no privacy link and no extra sections on its page.
 */
#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration notificationsIntegration() {
  return {
      .id = "notifications",
      .name = QString::fromUtf8("Notifications"),
      .icon = QStringLiteral("bell"),
      .color = TileColor::yellow,
      .blurb = QString::fromUtf8(
          "Lets an app show a notification banner on this computer to get your attention."),
      .sampleQuery =
          QString::fromUtf8("Send a notification to my computer that says the build is done."),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
