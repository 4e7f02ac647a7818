/*
 * Builds the real Prompts and the standard SettingsContext. The Prompts are Qt message boxes and a
 * file dialog limited to directories. The context holds the user's settings file, the login item,
 * and an app environment that points at the zulmo program beside this executable. reportUnsaved
 * shows a save failure through the context's own inform prompt, so a context with replaced prompts
 * receives it there.
 */
#include "gui/settings/settings_context.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/claude_desktop_presence.h"
#include "app/client_setup.h"
#include "app/login_item.h"
#include "mcpkit/stores/settings.h"

namespace zulmo {

Prompts Prompts::dialogs() {
  Prompts prompts;
  prompts.confirm = [](QWidget* over, const QString& message, const QString& informative,
                       const QString& accept) {
    QMessageBox box(over);
    box.setIcon(QMessageBox::Question);
    box.setText(message);
    box.setInformativeText(informative);
    auto* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    // The parent window is activated before exec blocks in the box's own event loop.
    if (over != nullptr) over->activateWindow();
    box.exec();
    // Any way of closing other than the accept button, Escape included, counts as Cancel.
    return box.clickedButton() == static_cast<QAbstractButton*>(yes);
  };
  prompts.inform = [](QWidget* over, const QString& message, const QString& informative) {
    QMessageBox box(over);
    box.setText(message);
    box.setInformativeText(informative);
    box.addButton(QMessageBox::Ok);
    if (over != nullptr) over->activateWindow();
    box.exec();
  };
  prompts.chooseFolder =
      [](QWidget* over, const QString& message,
         const std::filesystem::path& start) -> std::optional<std::filesystem::path> {
    QFileDialog dialog(over, message, QString::fromStdString(start.string()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    dialog.setLabelText(QFileDialog::LookIn, message);
    if (over != nullptr) over->activateWindow();
    // A cancelled dialog, or one with nothing selected, gives nullopt; otherwise the first
    // selected path, converted through toStdString.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
  };
  return prompts;
}

void SettingsContext::reportUnsaved(QWidget* over, std::error_code error) const {
  // No error, or a context whose inform prompt is empty, shows nothing.
  if (!error || !prompts.inform) return;
  // The detail line is the settings URL, a colon, the error's message and a full stop.
  prompts.inform(over, QStringLiteral("Zulmo could not save that setting."),
                 QString::fromStdString(settings->url().string() + ": " + error.message() + "."));
}

SettingsContext SettingsContext::standard(std::shared_ptr<Settings> settings) {
  SettingsContext context;
  context.settings =
      settings ? std::move(settings) : std::make_shared<Settings>(Settings::defaultURL());
  context.loginItem = std::make_shared<LoginItem>(LoginItem::mainApp());
  context.serviceStartsAtLogin = [] { return LoginItem::serviceEnabled(); };
  context.claudeDesktopInstalled = [] { return zulmo::claudeDesktopInstalled(); };
  // The lambda holds its own pointer to the settings, so configFolderKey is read anew at each
  // call.
  context.appEnvironment = [settings = context.settings] {
    // Apps run the zulmo program beside this one for the key.
    std::error_code error;
    // /proc/self/exe names the running program; when it cannot be read, the bare name zulmo is
    // passed instead of a full path.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto zulmo = error ? std::filesystem::path("zulmo") : self.parent_path() / "zulmo";
    return AppSetupEnvironment::current(zulmo, settings->get(ClaudeDesktop::configFolderKey));
  };
  return context;
}

}  // namespace zulmo
