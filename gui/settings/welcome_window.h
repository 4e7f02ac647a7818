#pragma once
// WelcomeWindow: what a new user sees first: what Zulmo is, Reminders access right there, the
// login switch, and one button that finishes the welcome (didOnboard).

#include <memory>

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace zulmo {

class ControllerBridge;
class Settings;
struct SettingsContext;

// The Reminders card: "Allow" until granted, then "Granted" with "Don't Allow Apps".
class RemindersCard : public QWidget {
  Q_OBJECT

 public:
  RemindersCard(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                QWidget* parent = nullptr);

  QPushButton* allowButton() const { return allow_; }
  QWidget* grantedLabel() const { return granted_; }
  QPushButton* revokeButton() const { return revoke_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void update();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QPushButton* allow_;
  QWidget* granted_;
  QPushButton* revoke_;
};

class WelcomeWindow : public QWidget {
  Q_OBJECT

 public:
  WelcomeWindow(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                QWidget* parent = nullptr);

  // True until the welcome has been finished once: the app shows it at launch then.
  static bool mustShowAtLaunch(const Settings& settings);
  // Shows the one welcome window (building it when there is none) and raises it.
  static WelcomeWindow* open(ControllerBridge& bridge,
                             std::shared_ptr<const SettingsContext> context);

  QCheckBox* loginSwitch() const { return login_; }
  QString loginError() const;
  QPushButton* finishButton() const { return finish_; }
  RemindersCard* remindersCard() const { return card_; }
  QLabel* introText() const { return text_; }
  // Registers the login item when the switch is on; on success stores didOnboard and closes.
  void finish();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void update();
  bool granted() const;
  bool serviceStartsAtLogin() const;

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QLabel* text_;
  // The person turned the login switch themselves (a skip registers nothing otherwise).
  bool loginChosen_ = false;
  RemindersCard* card_;
  QCheckBox* login_;
  QLabel* loginError_;
  QPushButton* finish_;
};

}  // namespace zulmo
