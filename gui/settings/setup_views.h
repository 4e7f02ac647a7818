#pragma once
// The client-setup pieces the Connections and Network panes place: the access key row, a setup
// card, the connection test and the QR code sheet.

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>
#include <QWidget>

#include "app/client_setup.h"

class QCheckBox;
class QLabel;
class QNetworkAccessManager;

class QProgressBar;
class QPushButton;
class QToolButton;

namespace zulmo {

class ControllerBridge;
class CopyButton;
struct SettingsContext;

// "Access key": the key masked as 24 bullets until revealed, an eye button and a copy button.
class AccessKeyRow : public QWidget {
  Q_OBJECT

 public:
  explicit AccessKeyRow(ControllerBridge& bridge, QWidget* parent = nullptr);

  bool revealed() const { return reveal_; }
  QString shownText() const;
  // The whole key while revealed (the text may be shortened in the middle), else empty.
  QString revealedKey() const;
  QToolButton* eyeButton() const { return eye_; }

 private:
  void update();

  ControllerBridge& bridge_;
  bool reveal_ = false;
  QLabel* key_;
  QToolButton* eye_;
};

// One web app's ready-made text: its name, the lead-in, a preview with the key masked, and a copy
// button with the real text. A card that needs a public address says so and copies nothing while
// there is none.
class SetupCardRow : public QWidget {
  Q_OBJECT

 public:
  SetupCardRow(ControllerBridge& bridge, std::shared_ptr<const SettingsContext> context,
               SetupCard card, QWidget* parent = nullptr);

  QString previewText() const;
  QString leadInText() const;
  bool available() const;

 private:
  void update();

  ControllerBridge& bridge_;
  std::shared_ptr<const SettingsContext> context_;
  SetupCard card_;
  QLabel* leadIn_;
  QLabel* preview_;
  CopyButton* copy_;
};

// The outcome text of one connection test. `status` is the HTTP status (0 when no answer came).
struct ConnectionTestOutcome {
  bool passed = false;
  std::string text;
};
ConnectionTestOutcome connectionTestOutcome(bool answered, int status, const std::string& body,
                                            bool throughRelay, long long elapsedMilliseconds);

// "Test My Connection" with its progress and result.
class ConnectionTestRow : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectionTestRow(ControllerBridge& bridge, QWidget* parent = nullptr);

  bool testing() const { return reply_ != nullptr; }
  std::optional<bool> passed() const { return passed_; }
  QString resultText() const;
  QPushButton* button() const { return button_; }
  void test();

 signals:
  void finished();

 private:
  void finish(bool passed, const std::string& text);

  ControllerBridge& bridge_;
  QPushButton* button_;
  QProgressBar* progress_;
  QLabel* result_;
  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  QElapsedTimer clock_;
  bool throughRelay_ = false;
  std::optional<bool> passed_;
};

// "Connect another app": the QR code of the endpoint, with the key only when asked.
class ConnectQRSheet : public QDialog {
  Q_OBJECT

 public:
  ConnectQRSheet(std::string url, std::string key, QWidget* parent = nullptr);

  std::string payload() const;
  QCheckBox* includeKeySwitch() const { return includeKey_; }
  bool warningShown() const;

 private:
  void update();

  std::string url_;
  std::string key_;
  QLabel* code_;
  QCheckBox* includeKey_;
  QWidget* warning_;
};

}  // namespace zulmo
