#pragma once
// Network pane: the port, auto start and endpoint of the local server; the access key with "Make
// a new key" and the QR code sheet; this computer's pairing code for other computers.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>

#include "gui/settings/form.h"
#include "gui/settings/setup_views.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zulmo {

class CopyButton;
class ControllerBridge;
struct SettingsContext;

// The port typed into the field: a whole number from 1 to 65535, white space around it allowed;
// anything else gives nothing and the port stays as it was.
std::optional<std::uint16_t> parsePort(const QString& text);

class NetworkSettings : public FormPage {
  Q_OBJECT

 public:
  NetworkSettings(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
                  QWidget* parent = nullptr);

  QLineEdit* portField() const { return port_; }
  // Shown while --port takes the place of the setting.
  QLabel* portNote() const { return portNote_; }
  QCheckBox* autoStartSwitch() const { return autoStart_; }
  // The "Endpoint" row while the server runs; hidden otherwise.
  QWidget* endpointRow() const { return endpointRow_; }
  QPushButton* newKeyButton() const { return newKey_; }
  QPushButton* qrButton() const { return qr_; }
  ConnectQRSheet* qrSheet() const { return sheet_; }

 private:
  void update();
  void commitPort();
  // Asks first; after the new key, offers to give it to the apps Zulmo set up with the old one.
  void makeNewKey();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  QLineEdit* port_;
  QLabel* portNote_;
  QCheckBox* autoStart_;
  QWidget* endpointRow_;
  QLabel* endpoint_;
  QLabel* localOnly_;
  QPushButton* newKey_;
  QPushButton* qr_;
  QLabel* pairingNote_;
  CopyButton* copyCode_;
  std::pair<std::string, std::string> pairingFrom_{"-", "-"};  // key, relay name last asked for
  QPointer<ConnectQRSheet> sheet_;
};

}  // namespace zulmo
