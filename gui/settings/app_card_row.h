#pragma once
// AppCardRow: one AI app on this computer in the Connections pane: whether it is installed and
// whether Zulmo is in it (and at which address), "Add" or "Update", and "Remove". An app with a
// command of its own (Claude Code) shows the command with "Copy" and "Run" beside it. The file
// changes and commands are AppSetup's; the outcome is told in an alert.

#include <memory>

#include <QPointer>
#include <QWidget>

#include "app/app_setup.h"

class QLabel;
class QPushButton;

namespace zulmo {

class ControllerBridge;
class CopyButton;
struct SettingsContext;

class AppCardRow : public QWidget {
  Q_OBJECT

 public:
  AppCardRow(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
             const AppTarget& app, QWidget* parent = nullptr);

  const AppTarget& app() const { return app_; }
  const AppStatus& status() const { return status_; }
  QString statusText() const;
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* runButton() const { return run_; }
  QPushButton* folderButton() const { return folder_; }
  QString commandText() const;
  // Reads the app's state again.
  void refresh();

 signals:
  // A change ran to its end (the state is read again by then).
  void finished();

 private:
  void add();
  void removeZulmo();
  // Runs `change` off the GUI thread (an app's own command may take seconds), then tells its
  // outcome and reads the state again.
  void perform(std::function<AppSetupOutcome()> change, const QString& failureTitle);

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  const AppTarget& app_;
  AppStatus status_;
  QLabel* state_;
  QLabel* command_ = nullptr;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* run_ = nullptr;
  QPushButton* folder_ = nullptr;
  CopyButton* copy_ = nullptr;
  bool busy_ = false;
};

}  // namespace zulmo
