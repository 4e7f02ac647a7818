#include "gui/settings/claude_desktop_setup.h"

#include <system_error>

#include <QString>

#include "app/client_setup.h"
#include "gui/settings/settings_context.h"
#include "mcpkit/stores/settings.h"

namespace zulmo::ClaudeDesktopSetup {

std::optional<std::filesystem::path> accessibleFolder(QWidget* over,
                                                      const SettingsContext& context) {
  const std::filesystem::path stored = context.settings->get(ClaudeDesktop::configFolderKey);
  std::error_code error;
  if (!stored.empty() && stored.is_absolute() && std::filesystem::is_directory(stored, error)) {
    return stored;
  }
  auto chosen = context.prompts.chooseFolder(
      over,
      QStringLiteral("Zulmo needs your OK to change the Claude Desktop settings. Click Allow."),
      ClaudeDesktop::defaultFolder());
  if (!chosen) return std::nullopt;
  // A failure to remember it only means the dialog comes again next time.
  (void)context.settings->set(ClaudeDesktop::configFolderKey, chosen->string());
  return chosen;
}

std::optional<std::string> write(QWidget* over, const SettingsContext& context,
                                 const std::string& url, const std::string& key) {
  const auto folder = accessibleFolder(over, context);
  if (!folder) return std::string(kNoFolderPicked);
  if (auto error = ClaudeDesktop::write(*folder, url, key)) return error.message();
  return std::nullopt;
}

void addZulmo(QWidget* over, const SettingsContext& context, const std::string& url,
              const std::string& key) {
  if (!context.claudeDesktopInstalled || !context.claudeDesktopInstalled()) {
    context.prompts.inform(over, QStringLiteral("Claude Desktop is not on this computer"),
                           QStringLiteral("Install Claude Desktop first, then try again."));
    return;
  }
  if (!context.prompts.confirm(
          over, QStringLiteral("Add Zulmo to Claude Desktop?"),
          QStringLiteral(
              "Zulmo will add itself to your Claude Desktop settings so Claude can do "
              "jobs on this computer.\n\nAnything else already in there stays as it is, and "
              "Zulmo saves a copy of the file first."),
          QStringLiteral("Add"))) {
    return;
  }
  if (auto failure = write(over, context, url, key)) {
    context.prompts.inform(over, QStringLiteral("Could not set up Claude Desktop"),
                           QString::fromStdString(*failure));
    return;
  }
  context.prompts.inform(over, QStringLiteral("Zulmo is set up"),
                         QStringLiteral("Quit Claude Desktop and open it again to start using "
                                        "this computer."));
}

}  // namespace zulmo::ClaudeDesktopSetup
