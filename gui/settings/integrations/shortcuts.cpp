/*
 * Describes the shortcuts integration. It has no permission and no privacy link, and its page gets
 * only a folder picker for the shortcuts path.
 */
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/setting_rows.h"
#include "mcpkit/core/setting_keys.h"

namespace zulmo {

Integration shortcutsIntegration() {
  Integration shortcuts{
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
  // The return type is spelled out because the only return is nullptr. Without it the lambda would
  // return std::nullptr_t. It adds the folder row and hands back no sections object.
  shortcuts.sections = [](IntegrationPage& page) -> IntegrationSections* {
    addFolderSection(page, SettingKeys::shortcutsPath,
                     QStringLiteral("Choose the folder of your shortcuts"),
                     QStringLiteral("Each shortcut is a program or script in this folder that "
                                    "you can run; apps see and run only these."));
    return nullptr;
  };
  return shortcuts;
}

}  // namespace zulmo
