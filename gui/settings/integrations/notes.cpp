/*
 * Builds the settings entry for the notes integration: its tile text, icon, colour and permission,
 * plus two callbacks set after the entry is made. privacySettings turns the stored notes folder
 * into a local file URL. sections adds a folder picker and then a default-folder choice to an
 * integration page, and hands back whatever addDefaultChoice returns.
 */
#include "gui/settings/integrations/default_choice.h"
#include "gui/settings/integrations/integrations.h"
#include "gui/settings/setting_rows.h"
#include "mcpkit/core/setting_keys.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

Integration notesIntegration() {
  Integration notes{
      .id = "notes",
      .name = QStringLiteral("Notes"),
      .icon = QStringLiteral("note.text"),
      .color = Palette::teal,
      .blurb = QStringLiteral(
          "Lets an app read, search, write, and organize your notes. Great for text notes, "
          "folders, and formatting like headings, links, and lists. It cannot do tables, "
          "checklists, tags, or attachments."),
      .sampleQuery = QStringLiteral("Make a note on my computer with my weekend plans."),
      .permission = permissionOf("notes"),
      .privacySettings = {},
      .sections = {},
  };
  // Reads the notes path setting each time it is called, so the URL follows a folder changed later
  // on the page.
  notes.privacySettings = [](const Settings& settings) {
    return QUrl::fromLocalFile(
        QString::fromStdString(settings.get(SettingKeys::notesPath).string()));
  };
  notes.sections = [](IntegrationPage& page) {
    addFolderSection(page, SettingKeys::notesPath,
                     QStringLiteral("Choose the folder for your notes"),
                     QStringLiteral("Your notes are kept here, one folder per notes folder."));
    // The folder row goes in first. The returned sections object is the default choice's, keyed by
    // the same "notes" id as the entry.
    return addDefaultChoice(
        page, "notes", SettingKeys::notesDefaultFolder, QStringLiteral("Add new notes to"),
        QStringLiteral("Used when an app makes a note without saying which folder."));
  };
  return notes;
}

}  // namespace zulmo
