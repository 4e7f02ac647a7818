#include "gui/tray_icon.h"

#include <mutex>

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include "app/app_settings.h"

namespace zulmo {
namespace {

constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;

}  // namespace

// Settings call back on any thread; this hands the call to the GUI thread while the icon lives.
struct TrayIcon::Guard {
  std::mutex mutex;
  TrayIcon* target = nullptr;
  void post() {
    const std::lock_guard lock(mutex);
    if (target) QMetaObject::invokeMethod(target, &TrayIcon::follow, Qt::QueuedConnection);
  }
};

TrayIcon::TrayIcon(ControllerBridge& bridge, std::shared_ptr<Settings> settings,
                   MenuPanel::Actions actions, QObject* parent,
                   std::shared_ptr<AnimationClock> clock)
    : QObject(parent),
      bridge_(bridge),
      settings_(std::move(settings)),
      icon_(std::move(clock)),
      panel_(bridge, actions),
      guard_(std::make_shared<Guard>()) {
  menu_.addAction(QStringLiteral("Open Zulmo"), this, &TrayIcon::togglePanel);
  menu_.addSeparator();
  menu_.addAction(QStringLiteral("Settings…"), this, [show = actions.showSettings] {
    if (show) show();
  });
  menu_.addAction(QStringLiteral("Check for Updates…"), this, [check = actions.checkForUpdates] {
    if (check) check();
  });
  menu_.addAction(QStringLiteral("Quit Zulmo"), this, [quit = actions.quit] {
    if (quit) quit();
  });

  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &TrayIcon::tryShow);
  connect(&icon_, &MenuBarIcon::changed, this, &TrayIcon::redraw);
  connect(&bridge_, &ControllerBridge::changed, this,
          [this] { icon_.setState(bridge_.snapshot().state); });
  icon_.setState(bridge_.snapshot().state);

  // A tray host that comes (or comes back) on the session bus: try, or register again, at once.
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher_ = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
      if (item_ && item_->isVisible()) item_->hide();
      retry_.stop();
      retryDelayMs_ = 0;
      follow();
    });
  }

  guard_->target = this;
  showInMenuBar_ = settings_->observe(AppSettings::showInMenuBar.name(),
                                      [guard = guard_] { guard->post(); });
  follow();
}

TrayIcon::~TrayIcon() {
  {
    const std::lock_guard lock(guard_->mutex);
    guard_->target = nullptr;
  }
  showInMenuBar_.reset();
}

void TrayIcon::follow() {
  if (!settings_->get(AppSettings::showInMenuBar)) {
    retry_.stop();
    if (item_) item_->hide();
    return;
  }
  if (!isShown()) tryShow();
}

void TrayIcon::tryShow() {
  if (!settings_->get(AppSettings::showInMenuBar) || isShown()) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    retryDelayMs_ = retryDelayMs_ == 0 ? kFirstRetryMs : std::min(retryDelayMs_ * 2, kLongestRetryMs);
    retry_.start(retryDelayMs_);
    return;
  }
  retryDelayMs_ = 0;
  if (!item_) {
    item_ = std::make_unique<QSystemTrayIcon>();
    item_->setContextMenu(&menu_);
    connect(item_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                togglePanel();
              }
            });
  }
  redraw();
  item_->show();
}

void TrayIcon::redraw() {
  if (!item_) return;
  item_->setIcon(icon_.icon(ink()));
  item_->setToolTip(MenuBarIcon::accessibleName() + QStringLiteral(" — ") +
                    icon_.accessibleValue());
}

QColor TrayIcon::ink() const {
  // Trays do not tint pictures. GNOME's top bar is dark whatever the theme; elsewhere the panel
  // mostly follows the colour scheme.
  const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  if (desktop.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive) ||
      desktop.contains(QStringLiteral("Unity"), Qt::CaseInsensitive)) {
    return Qt::white;
  }
  return QApplication::palette().color(QPalette::WindowText);
}

void TrayIcon::togglePanel() {
  if (panel_.isVisible()) {
    panel_.close();
    return;
  }
  QRect anchor = item_ ? item_->geometry() : QRect();
  if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
  panel_.popUp(anchor);
}

}  // namespace zulmo
