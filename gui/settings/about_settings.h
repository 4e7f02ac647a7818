#pragma once
// About pane: the mascot, the name, the version, the update check and the credit line.

#include <memory>

#include <QWidget>

class QPushButton;

namespace zulmo {

class ControllerBridge;
struct SettingsContext;

// "Version {short} ({build})".
QString versionText();

class AboutSettings : public QWidget {
  Q_OBJECT

 public:
  AboutSettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                QWidget* parent = nullptr);

  QPushButton* updateButton() const { return update_; }

 private:
  std::shared_ptr<const SettingsContext> context_;
  QPushButton* update_;
};

}  // namespace zulmo
