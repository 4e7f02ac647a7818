#include "gui/tray_icon.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <xcb/xcb.h>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include "app/app_settings.h"

namespace zulmo {
namespace {

constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// A StatusNotifierWatcher with a host (a panel that shows items) on the session bus.
bool statusNotifierHost() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher).value()) return false;
  auto get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

// An XEmbed tray: the owner of the screen's _NET_SYSTEM_TRAY_S selection.
bool xembedTray() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    if (const char* dot = std::strrchr(display, '.'); dot && std::strchr(display, ':') < dot) {
      screen = std::atoi(dot + 1);
    }
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  auto* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (atom == nullptr) return false;
  auto* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  return owned;
}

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
  showInMenuBar_ =
      settings_->observe(AppSettings::showInMenuBar.name(), [guard = guard_] { guard->post(); });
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
  if (!trayHostPresent() || !QSystemTrayIcon::isSystemTrayAvailable()) {
    retryDelayMs_ =
        retryDelayMs_ == 0 ? kFirstRetryMs : std::min(retryDelayMs_ * 2, kLongestRetryMs);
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

bool TrayIcon::trayHostPresent() const { return statusNotifierHost() || xembedTray(); }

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
