#pragma once
// Connections pane: without a relay identity, the public-address introduction and the setup
// cards; with one, the public-address view. Both list the apps asking to connect through OAuth
// while one waits, and the apps connected through a grant, each with Disconnect.

#include <memory>
#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "app/relay_link.h"
#include "gui/settings/form.h"
#include "gui/settings/label_value_model.h"
#include "mcpkit/stores/client_store.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace zulmo {

class ControllerBridge;
class ElidedLabel;
class OAuthAppLists;
class ConnectionTestRow;
struct SettingsContext;

// The public-address view: the apps asking to connect (while one waits); relay status and switch,
// connection test, address, new name, key; connected apps: those with a grant, then those seen
// with the key (refreshed every 2 s; a LabelValueModel, so only rows that changed are touched);
// setup cards.
class PublicAddressView : public FormPage {
  Q_OBJECT

 public:
  PublicAddressView(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                    QWidget* parent = nullptr);

  QCheckBox* relaySwitch() const { return relaySwitch_; }
  QString statusTitle() const;
  QString statusDetail() const;
  QPushButton* newNameButton() const { return newName_; }
  ConnectionTestRow* testRow() const { return test_; }
  // The connected apps as shown: name and last-seen text; or the one empty text.
  std::vector<std::pair<QString, QString>> appRows() const;
  QString noAppsText() const;
  // How often the list of apps changed since the view was made (a new time alone is no change).
  int appListAssignments() const { return assignments_; }
  const LabelValueModel& appModel() const { return appModel_; }
  RowListView* appList() const { return appList_; }
  OAuthAppLists* oauthLists() const { return oauth_; }
  void refreshClients();

 private:
  void update();
  // Shows the controller's copy of the connected apps: the list when it changed, and the
  // last-seen times at every pass.
  void showClients();
  // "No app has talked to this computer yet." while neither list has an app.
  void showNoApps();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QTimer loop_;
  std::optional<std::vector<SeenClient>> clients_;
  int assignments_ = 0;
  LabelValueModel appModel_;
  QLabel* dot_;
  QLabel* title_;
  QLabel* detail_;
  QCheckBox* relaySwitch_;
  ConnectionTestRow* test_;
  ElidedLabel* address_;
  QPushButton* newName_;
  RowListView* appList_;
  QLabel* noApps_;
  OAuthAppLists* oauth_;
};

class ConnectionsSettings : public QWidget {
  Q_OBJECT

 public:
  ConnectionsSettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                      QWidget* parent = nullptr);

  bool showsPublicAddress() const { return address_ != nullptr; }
  PublicAddressView* publicAddressView() const { return address_; }
  QPushButton* getAddressButton() const { return getAddress_; }
  // The OAuth lists of the page shown now.
  OAuthAppLists* oauthLists() const;
  bool working() const { return working_; }

 private:
  void update();
  QWidget* buildIntro();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QStackedLayout* stack_;
  QWidget* intro_ = nullptr;
  OAuthAppLists* introApps_ = nullptr;
  PublicAddressView* address_ = nullptr;
  QPushButton* getAddress_ = nullptr;
  QProgressBar* progress_ = nullptr;
  bool working_ = false;
};

}  // namespace zulmo
