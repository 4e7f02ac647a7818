/*
 * Describes the System Health integration. It has no permission, privacy page or extra sections,
 * so its page is the header, the tool switches and the sample question.
 */
#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration healthIntegration() {
  return {
      .id = "health",
      .name = QString::fromUtf8("System Health"),
      .icon = QStringLiteral("heart.text.square"),
      .color = TileColor::pink,
      .blurb =
          QString::fromUtf8("Lets an app check this computer's health, like uptime and battery."),
      .sampleQuery =
          QString::fromUtf8("How long has my computer been running and how is its battery?"),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
