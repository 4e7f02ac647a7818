#pragma once
// TrayIcon: Zulmo's item in the desktop's tray (a StatusNotifierItem on the session bus, or an
// XEmbed icon where that is what the desktop has), showing MenuBarIcon's picture for the
// controller's state. A click opens the MenuPanel next to it; its context menu has the panel's
// Start/Stop, Pause/Resume and rows. It tells AppShell whether it is on screen. It is shown while
// the showInMenuBar setting is on. When no tray is there yet (the desktop is still starting, or a
// tray extension gets enabled later) it keeps looking: at once when a StatusNotifierWatcher appears
// on the bus, and otherwise every few seconds.
//
// GUI thread only.

#include <memory>
#include <optional>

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

// What tells the tray's background, strongest first; each is empty when unknown.
struct TrayInkHints {
  // The foreground an XEmbed tray asks its icons for (_NET_SYSTEM_TRAY_COLORS).
  std::optional<QColor> trayForeground;
  // XDG_CURRENT_DESKTOP.
  QString desktop;
  // KDE's colour scheme for window text (kdeglobals), which Plasma's panel follows.
  std::optional<QColor> plasmaForeground;
  // The desktop's colour-scheme preference (the settings portal): true for dark.
  std::optional<bool> prefersDark;
};
// The ink the tray picture is drawn in: trays do not tint pictures, so it must stand out from the
// tray's background, whatever the app's own palette is.
QColor trayInk(const TrayInkHints& hints);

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
  QMenu& menu() { return menu_; }
  MenuPanel& panel() { return panel_; }
  // Opens the panel (or closes it when open), next to the item.
  void togglePanel();

 private:
  void follow();
  void tryShow();
  void redraw();
  void refreshMenu();
  void reportShown();
  // Asks the desktop what the tray's background is (once per showing: it may block briefly).
  QColor readInk() const;
  // Whether a tray is there to show the item in, asked without Qt's tray code (which decides
  // once per process whether a StatusNotifier host exists, and never asks again).
  bool trayHostPresent() const;

  ControllerBridge& bridge_;
  std::shared_ptr<Settings> settings_;
  MenuBarIcon icon_;
  MenuPanel panel_;
  QMenu menu_;
  QAction* startStop_ = nullptr;
  QAction* pause_ = nullptr;
  QColor ink_ = Qt::white;
  std::unique_ptr<QSystemTrayIcon> item_;
  QTimer retry_;
  int retryDelayMs_ = 0;
  QDBusServiceWatcher* watcher_ = nullptr;
  struct Guard;
  std::shared_ptr<Guard> guard_;
  Settings::Subscription showInMenuBar_;
};

}  // namespace zulmo
