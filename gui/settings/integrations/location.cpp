#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration locationIntegration() {
  return {
      .id = "location",
      .name = QStringLiteral("Location"),
      .icon = QStringLiteral("location"),
      .color = Palette::green,
      .blurb = QStringLiteral("Lets an app find out which town this computer is in. It never "
                              "gives out your street address."),
      .sampleQuery = QStringLiteral("Where is my computer right now?"),
      .permission = permissionOf("location"),
      // GeoClue's permission lives in the desktop's own privacy settings, with no address to open.
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
