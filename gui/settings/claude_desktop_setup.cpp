/*
 * Alerts and folder handling around writing Zulmo's entry into Claude Desktop's settings file.
 * folder picks the app environment's folder when one is given, else the stored folder setting when
 * it is a non-empty absolute path, else the default folder. chooseFolder starts its dialog at that
 * folder and stores the choice. addZulmo checks that the app is installed, asks for confirmation,
 * writes to folder() and reports the outcome, returning true only after a successful write.
 */
#include "gui/settings/claude_desktop_setup.h"

#include <system_error>

#include <QString>

#include "app/app_setup.h"
#include "app/client_setup.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"

namespace zulmo::ClaudeDesktopSetup {

std::filesystem::path folder(const SettingsContext& context) {
  // When the context has an app environment, its folder wins over any stored choice.
  if (context.appEnvironment) return context.appEnvironment().claudeDesktopFolder;
  const std::filesystem::path stored = context.settings->get(ClaudeDesktop::configFolderKey);
  // An empty or relative stored path is ignored, so the default folder is used.
  return !stored.empty() && stored.is_absolute() ? stored : ClaudeDesktop::defaultFolder();
}

std::optional<std::filesystem::path> chooseFolder(QWidget* over, const SettingsContext& context) {
  auto chosen = context.prompts.chooseFolder(
      over, QStringLiteral("Choose the folder of Claude Desktop's settings"), folder(context));
  if (!chosen) return std::nullopt;
  // A failure to remember it only means the usual folder is used next time.
  (void)context.settings->set(ClaudeDesktop::configFolderKey, chosen->string());
  return chosen;
}

bool addZulmo(QWidget* over, const SettingsContext& context, const std::string& url,
              const std::string& key) {
  // A context with no installed check counts as not installed.
  if (!context.claudeDesktopInstalled || !context.claudeDesktopInstalled()) {
    context.prompts.inform(over, QStringLiteral("Claude Desktop is not on this computer"),
                           QStringLiteral("Install Claude Desktop first, then try again."));
    return false;
  }
  if (!context.prompts.confirm(
          over, QStringLiteral("Add Zulmo to Claude Desktop?"),
          QStringLiteral(
              "Zulmo will add itself to your Claude Desktop settings so Claude can do "
              "jobs on this computer.\n\nAnything else already in there stays as it is, and "
              "Zulmo saves a copy of the file first."),
          QStringLiteral("Add"))) {
    return false;
  }
  // The folder is resolved again here, so a folder chosen a moment earlier is used.
  const auto outcome = ClaudeDesktop::write(folder(context), url, key);
  if (!outcome.ok) {
    context.prompts.inform(over, QStringLiteral("Could not set up Claude Desktop"),
                           QString::fromStdString(outcome.text));
    return false;
  }
  // The outcome's first line is the message, the rest the explanation.
  const auto text = QString::fromStdString(outcome.text);
  const auto split = text.indexOf('\n');
  // With "Added\nRestart Claude", split is 5: the title is "Added" and the detail "Restart
  // Claude".
  context.prompts.inform(over, text.left(split), text.mid(split + 1));
  return true;
}

}  // namespace zulmo::ClaudeDesktopSetup
