#include "gui/settings/integrations/default_choice.h"
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/setting_rows.h"
#include "mcpkit/integrations/reminders/reminders_provider.h"
#include "mcpkit/integrations/reminders/vdir_reminders_backend.h"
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
  reminders.privacySettings = [](const Settings& settings) {
    return QUrl::fromLocalFile(
        QString::fromStdString(settings.get(VdirRemindersBackend::rootKey).string()));
  };
  reminders.sections = [](IntegrationPage& page) {
    addFolderSection(page, VdirRemindersBackend::rootKey,
                     QStringLiteral("Choose the folder for your reminders"),
                     QStringLiteral("Your lists are kept here as calendar files (one folder per "
                                    "list), which calendar apps that read vdir folders can "
                                    "share."));
    return addDefaultChoice(
        page, "reminders", RemindersProvider::defaultListKey,
        QStringLiteral("Add new reminders to"),
        QStringLiteral("Used when an app adds a reminder without saying which list."));
  };
  return reminders;
}

}  // namespace zulmo
