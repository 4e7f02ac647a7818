/*
 * Builds the settings entry for the reminders integration in the same shape as the notes one.
 * privacySettings maps the stored reminders folder to a local file URL. sections puts a folder
 * picker on the integration page, then a choice of default list, and returns the sections object
 * that addDefaultChoice makes.
 */
#include "gui/settings/integrations/default_choice.h"
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/setting_rows.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

Integration remindersIntegration() {
  Integration reminders{
      .id = "reminders",
      .name = QStringLiteral("Reminders"),
      .icon = QStringLiteral("checklist"),
      .color = Palette::orange,
      .blurb = QStringLiteral(
          "Lets an app read your lists and add, change, finish, or delete reminders."),
      .sampleQuery =
          QStringLiteral("Add a reminder on my computer to water the plants tomorrow at 8am."),
      .permission = permissionOf("reminders"),
      .privacySettings = {},
      .sections = {},
  };
  // The setting is read at each call rather than captured, so a folder chosen later on the page is
  // the one the link opens.
  reminders.privacySettings = [](const Settings& settings) {
    return QUrl::fromLocalFile(
        QString::fromStdString(settings.get(SettingKeys::remindersPath).string()));
  };
  reminders.sections = [](IntegrationPage& page) {
    addFolderSection(page, SettingKeys::remindersPath,
                     QStringLiteral("Choose the folder for your reminders"),
                     QStringLiteral("Your lists are kept here as calendar files (one folder per "
                                    "list), which calendar apps that read vdir folders can "
                                    "share."));
    // The "reminders" id ties the choice to this integration, and the chosen list is stored under
    // the default-list key.
    return addDefaultChoice(
        page, "reminders", SettingKeys::remindersDefaultList,
        QStringLiteral("Add new reminders to"),
        QStringLiteral("Used when an app adds a reminder without saying which list."));
  };
  return reminders;
}

}  // namespace zulmo
