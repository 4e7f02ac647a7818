#pragma once
// SettingsView: the settings window (720 x 520): a searchable sidebar of panes and integration
// pages beside the selected page.

#include <QWidget>

namespace zulmo {

class ControllerBridge;

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsView(ControllerBridge& bridge, QWidget* parent = nullptr);

 private:
  ControllerBridge& bridge_;
};

}  // namespace zulmo
