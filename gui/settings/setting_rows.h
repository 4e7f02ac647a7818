#pragma once
// Rows for the settings that live only on Linux, shown on their integrations' pages:
// - FolderSettingRow: a folder setting (remindersPath, notesPath, shortcutsPath) as it is in
//   force, with "Choose…" (the desktop's folder dialog) and "Open Folder".
// - LocalModelRow: the local model server's address (localModelURL), checked on entry against
//   the loopback rule, with whether the server at it answers now.
// Both write the user's settings at once; the providers read them at their next call.
//
// GUI thread only.

#include <filesystem>
#include <functional>
#include <memory>

#include <QUrl>
#include <QWidget>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/integrations/intelligence/local_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zulmo {

class ControllerBridge;
class ElidedLabel;
struct IntegrationPage;
struct SettingsContext;

class FolderSettingRow : public QWidget {
  Q_OBJECT

 public:
  // Opens a folder in the desktop's file manager; false when it could not.
  using Open = std::function<bool(const QUrl&)>;
  static bool openInFileManager(const QUrl& url);

  // `what` names the folder in the dialog's title ("Choose the folder for your reminders").
  FolderSettingRow(std::shared_ptr<const SettingsContext> context,
                   const SettingKey<std::filesystem::path>& key, QString what,
                   Open open = &FolderSettingRow::openInFileManager, QWidget* parent = nullptr);

  // The folder in force (the setting, else its default).
  std::filesystem::path folder() const;
  QString shownFolder() const;
  QPushButton* chooseButton() const { return choose_; }
  QPushButton* openButton() const { return open_; }
  // The last failure to save or open, while it shows.
  QString problem() const;

 private:
  void chooseFolder();
  void openFolder();
  void refresh();
  void showProblem(const QString& text);

  std::shared_ptr<const SettingsContext> context_;
  const SettingKey<std::filesystem::path>& key_;
  QString what_;
  Open openURL_;
  ElidedLabel* path_;
  QPushButton* choose_;
  QPushButton* open_;
  QLabel* problem_;
};

class LocalModelRow : public QWidget {
  Q_OBJECT

 public:
  // `probe` answers whether the server at the address in force answers (the provider's own
  // check); it calls back on the GUI thread. The standard one asks through the controller's
  // runtime.
  using Probe = std::function<void(std::function<void(ModelAvailability)>)>;
  static Probe standardProbe(ControllerBridge& bridge, std::shared_ptr<const SettingsContext>);

  LocalModelRow(std::shared_ptr<const SettingsContext> context, Probe probe,
                QWidget* parent = nullptr);

  QLineEdit* addressField() const { return address_; }
  // Why the address typed was not taken, while it shows.
  QString refusal() const;
  // "The model server answers.", "Nothing answers at …", ...
  QString status() const;
  // Asks again whether the server answers.
  void check();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void take();

  std::shared_ptr<const SettingsContext> context_;
  Probe probe_;
  QLineEdit* address_;
  QLabel* refusal_;
  QLabel* status_;
  int checks_ = 0;
};

// A section with the folder row for `key` on an integration's page; `footer` says what the folder
// holds.
void addFolderSection(IntegrationPage& page, const SettingKey<std::filesystem::path>& key,
                      const QString& what, const QString& footer);
// The Local AI page's section: the model server's address and whether it answers.
void addLocalModelSection(IntegrationPage& page);

// The status line for an availability (pure, for tests).
QString localModelStatus(ModelAvailability availability, const QString& address);

}  // namespace zulmo
