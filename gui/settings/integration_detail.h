#pragma once
// IntegrationDetail: one integration's page: header with the permission view, its default
// choices, one switch per tool and a sentence to try it with. The nearby-computer page adds the
// discovery switch and the list of computers to pair with.

#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "gui/settings/form.h"
#include "gui/settings/integration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace zulmo {

class ControllerBridge;
struct SettingsContext;

// The computers the nearby-computer page lists: the paired ones, then the discovered ones whose
// name (in lower case) is not a paired one's.
struct NearbyMacRows {
  std::vector<std::string> paired;
  std::vector<std::string> unpaired;
};
NearbyMacRows nearbyMacRows(const std::vector<std::string>& paired,
                            const std::vector<std::string>& discovered);
// The key typed into the pairing dialog, trimmed of white space and line ends; nothing when blank.
std::optional<std::string> pairingKey(const QString& typed);

// "Let apps " followed by the tool's label in lower case.
QString toolSwitchAccessibleName(const std::string& tool);

class IntegrationDetail : public FormPage {
  Q_OBJECT

 public:
  ~IntegrationDetail() override;
  IntegrationDetail(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                    Integration integration, QWidget* parent = nullptr);

  const Integration& integration() const { return integration_; }
  // The permission view: its text ("Granted", "Denied", ...), empty without a permission.
  QString permissionText() const;
  QPushButton* allowButton() const { return allow_; }
  QLabel* settingsLink() const { return link_; }
  QComboBox* reminderListPicker() const { return listPicker_; }
  QComboBox* notesFolderPicker() const { return folderPicker_; }
  QCheckBox* shutdownSwitch() const { return shutdown_; }
  QComboBox* awakePicker() const { return awake_; }
  const std::vector<QCheckBox*>& toolSwitches() const { return tools_; }
  QString sampleText() const;
  // The nearby-computer page's rows as shown ("No other computers ..." alone when empty).
  QStringList nearbyRows() const;
  QCheckBox* nearbySwitch() const { return nearbySwitch_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void start();
  void update();
  void fillReminderLists();
  void fillNotesFolders(const std::vector<std::string>& names);
  void buildNearbyMacs();
  void showNearby();
  // Looks for nearby computers while the page is on screen.
  void watchNearby(bool on);

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  Integration integration_;
  std::vector<std::string> toolNames_;
  QWidget* permission_ = nullptr;
  QLabel* permissionLabel_ = nullptr;
  QPushButton* allow_ = nullptr;
  QLabel* link_ = nullptr;
  FormSection* listSection_ = nullptr;
  QComboBox* listPicker_ = nullptr;
  std::vector<std::string> shownLists_;
  FormSection* folderSection_ = nullptr;
  QComboBox* folderPicker_ = nullptr;
  std::vector<std::string> notesFolders_;
  QCheckBox* shutdown_ = nullptr;
  QComboBox* awake_ = nullptr;
  std::vector<QCheckBox*> tools_;
  QLabel* sample_ = nullptr;
  FormSection* macs_ = nullptr;
  QCheckBox* nearbySwitch_ = nullptr;
  QCheckBox* advertiseSwitch_ = nullptr;
  QTimer nearbyLoop_;
  bool watching_ = false;
  bool pairing_ = false;  // the pairing dialog is open: its row must not be rebuilt under it
  std::vector<std::string> shownPaired_, shownFound_;
  std::optional<std::string> shownProblem_;
  bool nearbyShown_ = false;
};

}  // namespace zulmo
