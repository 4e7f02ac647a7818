#pragma once
// TrayIcon: Zulmo's item in the desktop's tray (a StatusNotifierItem on the session bus, or an
// XEmbed icon where that is what the desktop has), showing MenuBarIcon's picture for the
// controller's state. A click opens the MenuPanel next to it; its context menu has the panel's
// rows. It is shown while the showInMenuBar setting is on. When no tray is there yet (the
// desktop is still starting, or a tray extension gets enabled later) it keeps looking: at once
// when a StatusNotifierWatcher appears on the bus, and otherwise every few seconds.
//
// GUI thread only.

#include <memory>

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "gui/kit/animation_clock.h"
#include "gui/menu_bar_icon.h"
#include "gui/menu_panel.h"
#include "mcpkit/stores/settings.h"

class QDBusServiceWatcher;

namespace zulmo {

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  TrayIcon(ControllerBridge& bridge, std::shared_ptr<Settings> settings, MenuPanel::Actions actions,
           QObject* parent = nullptr,
           std::shared_ptr<AnimationClock> clock = AnimationClock::system());
  ~TrayIcon() override;

  // Whether the item is in a tray now.
  bool isShown() const { return item_ && item_->isVisible(); }
  // Whether it still looks for a tray.
  bool isWaiting() const { return retry_.isActive(); }
  QSystemTrayIcon* item() const { return item_.get(); }
  MenuBarIcon& icon() { return icon_; }
  MenuPanel& panel() { return panel_; }
  // Opens the panel (or closes it when open), next to the item.
  void togglePanel();

 private:
  void follow();
  void tryShow();
  void redraw();
  QColor ink() const;
  // Whether a tray is there to show the item in, asked without Qt's tray code (which decides
  // once per process whether a StatusNotifier host exists, and never asks again).
  bool trayHostPresent() const;

  ControllerBridge& bridge_;
  std::shared_ptr<Settings> settings_;
  MenuBarIcon icon_;
  MenuPanel panel_;
  QMenu menu_;
  std::unique_ptr<QSystemTrayIcon> item_;
  QTimer retry_;
  int retryDelayMs_ = 0;
  QDBusServiceWatcher* watcher_ = nullptr;
  struct Guard;
  std::shared_ptr<Guard> guard_;
  Settings::Subscription showInMenuBar_;
};

}  // namespace zulmo
