#pragma once
// IntegrationDetail: one integration's page: header with the permission view, the integration's
// own sections (Integration::sections), one switch per tool and a sentence to try it with.

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/settings/form.h"
#include "gui/settings/integration.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace zulmo {

class ControllerBridge;
struct SettingsContext;

// "Let apps " followed by the tool's label in lower case.
QString toolSwitchAccessibleName(const std::string& tool);

class IntegrationDetail : public FormPage {
  Q_OBJECT

 public:
  IntegrationDetail(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                    Integration integration, QWidget* parent = nullptr);

  const Integration& integration() const { return integration_; }
  // The permission view: its text ("Granted", "Denied", ...), empty without a permission.
  QString permissionText() const;
  QPushButton* allowButton() const { return allow_; }
  // "Don't Allow Apps": takes back an answer Zulmo keeps itself (reminders, notes).
  QPushButton* revokeButton() const { return revoke_; }
  QLabel* settingsLink() const { return link_; }
  // Why the system refused access, under the header; hidden while access is not refused.
  QLabel* refusalLabel() const { return refusal_; }
  const std::vector<QCheckBox*>& toolSwitches() const { return tools_; }
  QString sampleText() const;
  // The integration's own sections as the type its builder made; null for another type or none.
  template <class T>
  T* sections() const {
    return dynamic_cast<T*>(sections_);
  }
  // The control of the page with this accessible name, or null.
  template <class T>
  T* control(const QString& accessibleName) const {
    for (auto* widget : findChildren<T*>()) {
      if (widget->accessibleName() == accessibleName) return widget;
    }
    return nullptr;
  }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void start();
  void update();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  Integration integration_;
  std::vector<std::string> toolNames_;
  QWidget* permission_ = nullptr;
  QLabel* permissionLabel_ = nullptr;
  QPushButton* allow_ = nullptr;
  QPushButton* revoke_ = nullptr;
  // Zulmo keeps the answer (the data is in a folder of its own), not the desktop.
  bool ownAnswer_ = false;
  QLabel* link_ = nullptr;
  QLabel* refusal_ = nullptr;
  IntegrationSections* sections_ = nullptr;
  std::vector<QCheckBox*> tools_;
  QLabel* sample_ = nullptr;
};

}  // namespace zulmo
