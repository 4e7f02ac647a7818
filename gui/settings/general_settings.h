#pragma once
// General pane: the server's state with Start/Stop, the login item, the new-app notification,
// the tray icon and the welcome guide, and the last error. While Zulmo has no tray item on screen
// (no tray on this desktop, or the icon turned off) it also carries what the tray's panel would: a
// switch to pause jobs from apps and "Quit Zulmo", and says how to reach Zulmo. It says when the
// data folder stays readable by others, and offers each open consent question with "Don't Allow"
// and "Allow".

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/settings/form.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zulmo {

class ControllerBridge;
struct ControllerSnapshot;
struct SettingsContext;

class GeneralSettings : public FormPage {
  Q_OBJECT

 public:
  GeneralSettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                  QWidget* parent = nullptr);

  QPushButton* startStopButton() const { return startStop_; }
  QCheckBox* loginSwitch() const { return login_; }
  // The last login-item failure while it shows, else empty.
  QString loginError() const;
  QCheckBox* notifySwitch() const { return notify_; }
  QCheckBox* menuBarSwitch() const { return menuBar_; }
  QPushButton* welcomeButton() const { return welcome_; }
  // Shown whenever there is an error, tray or not.
  QLabel* lastErrorLabel() const { return lastError_; }
  // Why the data folder stays readable by others; shown whenever that is so.
  QLabel* folderProblemLabel() const { return folderProblem_; }
  // The open consent questions' rows, each with "Don't Allow" and "Allow".
  QWidget* questions() const { return questions_; }
  // Shown while there is no tray item: how to reach Zulmo.
  QLabel* noTrayLabel() const { return noTray_; }
  QLabel* menuBarNote() const { return menuBarHidden_; }
  QLabel* loginServiceNote() const { return loginService_; }
  QCheckBox* pauseSwitch() const { return pause_; }
  QPushButton* quitButton() const { return quit_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void update();
  void setLaunchAtLogin(bool on);
  void showQuestions(const ControllerSnapshot& s);
  // The login switch as the autostart entry and the user service have it now.
  void showLoginItem();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QLabel* state_;
  QPushButton* startStop_;
  QLabel* lastError_;
  QLabel* folderProblem_;
  QWidget* questions_;
  QVBoxLayout* questionRows_;
  std::vector<std::pair<std::string, std::string>> shownQuestions_;  // integration, app
  QLabel* noTray_;
  QLabel* loginService_;
  QCheckBox* pause_;
  QPushButton* quit_;
  QCheckBox* login_;
  QLabel* loginError_;
  QCheckBox* notify_;
  QCheckBox* menuBar_;
  QLabel* menuBarHidden_;
  QPushButton* welcome_;
};

}  // namespace zulmo
