#include "gui/settings/integrations/integrations.h"

namespace zulmo {

Integration shortcutsIntegration() {
  return {
      .id = "shortcuts",
      .name = QString::fromUtf8("Shortcuts"),
      .icon = QStringLiteral("bolt"),
      .color = QColor::fromRgbF(0.55f, 0.35f, 0.9f, 1.0f),
      .blurb =
          QString::fromUtf8("Lets an app see the shortcuts you have made and run one for you."),
      .sampleQuery = QString::fromUtf8("What shortcuts do I have on my computer?"),
      .permission = {},
      .privacySettings = {},
      .sections = {},
  };
}

}  // namespace zulmo
