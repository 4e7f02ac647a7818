#pragma once
// MenuPanel: the small window (300 wide) that opens next to the tray icon. From the top: the
// mascot for the server's state with a status dot, title and detail; the Start/Stop button; the
// address chip while running; the last error in red; the newest activity line; then the rows
// (pause or resume while running, Settings…, Check for Updates…, Quit Zulmo).
//
// It reads the controller through the bridge and calls its operations through it. GUI thread only.

#include <functional>
#include <optional>

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "gui/kit/controller_bridge.h"
#include "mcpkit/core/time_format.h"

class QLabel;
class QPushButton;

namespace zulmo {

class AddressChip;
class Mascot;
class MenuRow;
class StatusDot;

// The status line for the controller's fields.
struct PanelStatus {
  QString title;
  std::optional<QString> detail;
  QColor colour;
  bool operator==(const PanelStatus&) const = default;
};
PanelStatus panelStatus(const ControllerSnapshot& snapshot);

// "Claude · 5 minutes ago" for the newest entry, or nothing when there is none.
std::optional<QString> activityLine(const ActivityReport& activity, TimePoint now);

class MenuPanel : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> showSettings;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
  };

  MenuPanel(ControllerBridge& bridge, Actions actions, QWidget* parent = nullptr,
            NowFunction now = systemNow);

  // Opens it next to `anchor` (the icon's area on screen, or the pointer as an empty rect).
  void popUp(const QRect& anchor);

  // The parts, for tests and screenshots.
  Mascot* mascot() const { return mascot_; }
  StatusDot* statusDot() const { return dot_; }
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QPushButton* primaryButton() const { return primary_; }
  AddressChip* addressChip() const { return chip_; }
  QLabel* errorLine() const { return error_; }
  QLabel* activityLine() const { return activity_; }
  MenuRow* pauseRow() const { return pauseRow_; }
  MenuRow* settingsRow() const { return settingsRow_; }
  MenuRow* updatesRow() const { return updatesRow_; }
  MenuRow* quitRow() const { return quitRow_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  ControllerBridge& bridge_;
  Actions actions_;
  NowFunction now_;
  QTimer clock_;  // keeps "5 minutes ago" true while open
  Mascot* mascot_;
  StatusDot* dot_;
  QLabel* title_;
  QLabel* detail_;
  QPushButton* primary_;
  AddressChip* chip_;
  QLabel* error_;
  QLabel* activity_;
  MenuRow* pauseRow_;
  MenuRow* settingsRow_;
  MenuRow* updatesRow_;
  MenuRow* quitRow_;
};

}  // namespace zulmo
