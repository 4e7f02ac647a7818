/*
 * Keeps the app's tray item shown while the showInMenuBar setting is on, and tells AppShell
 * whether a tray exists and whether the item is visible. follow() is the common entry point: the
 * constructor, the setting observer (handed to the GUI thread through Guard) and the D-Bus watcher
 * all call it, and it either hides the item or hands off to tryShow(). tryShow() looks for a host
 * itself, through the StatusNotifierWatcher's property or an XEmbed selection owner. When no host
 * is found it reschedules itself on a single-shot timer with a doubling delay. Before showing the
 * item it picks an ink colour from tray, desktop and portal hints, so the picture contrasts with
 * the panel.
 */
#include "gui/tray_icon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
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
#include <QSettings>
#include <QStandardPaths>

#include "app/app_settings.h"
#include "gui/kit/app_shell.h"

namespace zulmo {
namespace {

// tryShow()'s first wait and the cap on its doubling: the waits run 1, 2, 4, 8 and 16 s, then 30 s
// from then on.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// A StatusNotifierWatcher with a host (a panel that shows items) on the session bus.
bool statusNotifierHost() {
  auto bus = QDBusConnection::sessionBus();
  // A registered watcher is not enough: a watcher with no host registered still means no tray, so
  // the property is read as well.
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher).value()) return false;
  auto get = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                            QStringLiteral("org.freedesktop.DBus.Properties"),
                                            QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the GUI thread for at most 2 s. An error, an empty reply or a false value each count as
  // no host.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

// The screen's XEmbed tray manager (the owner of _NET_SYSTEM_TRAY_S<n>), or none.
std::optional<xcb_window_t> xembedTrayOwner() {
  // The X11 native interface is null off X11, so on other platforms no XEmbed tray is ever
  // reported.
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  int screen = 0;
  // The screen is the number after the last dot of DISPLAY, but only when that dot follows the
  // colon: ":1.2" gives screen 2, while "a.b:0" keeps screen 0.
  if (const char* display = std::getenv("DISPLAY")) {
    if (const char* dot = std::strrchr(display, '.'); dot && std::strchr(display, ':') < dot) {
      screen = std::atoi(dot + 1);
    }
  }
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  // only_if_exists is 0, so the atom is created if needed. Both replies are malloc'ed by xcb and
  // freed below.
  auto* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (atom == nullptr) return std::nullopt;
  auto* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  std::optional<xcb_window_t> window;
  // Someone owns the selection only while a tray manager runs; XCB_NONE means there is none.
  if (owner != nullptr && owner->owner != XCB_NONE) window = owner->owner;
  std::free(owner);
  std::free(atom);
  return window;
}

bool xembedTray() { return xembedTrayOwner().has_value(); }

// The foreground an XEmbed tray asks for: _NET_SYSTEM_TRAY_COLORS on the manager's window, twelve
// 16-bit cardinals (foreground, error, warning, success; each red, green, blue).
std::optional<QColor> xembedForeground() {
  const auto owner = xembedTrayOwner();
  if (!owner) return std::nullopt;
  // xembedTrayOwner() returned a window, so the X11 interface and its connection are known to
  // exist here.
  xcb_connection_t* connection =
      qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  static constexpr char kColors[] = "_NET_SYSTEM_TRAY_COLORS";
  auto* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof kColors - 1, kColors), nullptr);
  if (atom == nullptr) return std::nullopt;
  std::optional<QColor> colour;
  if (atom->atom != XCB_NONE) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, *owner, atom->atom, XCB_ATOM_CARDINAL, 0, 12),
        nullptr);
    // Only the first three values are used, the foreground's red, green and blue.
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 12) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      // Each value is narrowed to 16 bits and used as a 16-bit channel (65535 is full intensity),
      // with alpha left opaque.
      colour = QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                                  static_cast<quint16>(values[2]));
    }
    std::free(reply);
  }
  std::free(atom);
  return colour;
}

// Plasma's window text colour from kdeglobals ("r,g,b").
std::optional<QColor> plasmaForeground() {
  const QString file =
      QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
  if (file.isEmpty()) return std::nullopt;
  const QSettings globals(file, QSettings::IniFormat);
  // In INI format QSettings splits a comma-separated value into a list, so "239,240,241" arrives
  // as three strings. Fewer than three parts gives no colour.
  const QStringList parts =
      globals.value(QStringLiteral("Colors:Window/ForegroundNormal")).toStringList();
  if (parts.size() < 3) return std::nullopt;
  // Parts that are not numbers become 0. Components outside 0–255 make the colour invalid, which
  // is then reported as no colour.
  QColor colour(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
  return colour.isValid() ? std::optional(colour) : std::nullopt;
}

// org.freedesktop.appearance color-scheme from the settings portal: 1 prefers dark, 2 light.
std::optional<bool> portalPrefersDark() {
  auto bus = QDBusConnection::sessionBus();
  const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(portal).value())
    return std::nullopt;
  auto read = QDBusMessage::createMethodCall(
      portal, QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Waits at most 500 ms. An error reply, such as for a key the portal does not have, yields
  // nothing.
  const QDBusMessage reply = bus.call(read, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  // A variant in a variant (the portal's long-standing shape), or one variant.
  QVariant value = reply.arguments().front();
  while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  // 0 (no preference) and any value above 2 leave the choice to the other hints.
  if (!ok || scheme == 0 || scheme > 2) return std::nullopt;
  return scheme == 1;
}

}  // namespace

// Settings call back on any thread; this hands the call to the GUI thread while the icon lives.
struct TrayIcon::Guard {
  std::mutex mutex;
  TrayIcon* target = nullptr;
  // Queuing under the mutex means that once the destructor has cleared target, no post() can still
  // be queuing a call to this object.
  void post() {
    const std::lock_guard lock(mutex);
    if (target) QMetaObject::invokeMethod(target, &TrayIcon::follow, Qt::QueuedConnection);
  }
};

// Builds the context menu, wires icon and bridge updates, watches the bus for tray hosts and
// subscribes to the setting. It then calls follow() once, which shows the item or starts the
// retries.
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
  // Chooses start or stop from the snapshot at click time rather than from the label, so it acts
  // on the current state.
  startStop_ = menu_.addAction(QString(), this, [this] {
    if (bridge_.snapshot().isRunning) {
      bridge_.act({"stop"});
    } else {
      bridge_.act({"start"});
    }
  });
  pause_ = menu_.addAction(QString(), this, [this] {
    const bool paused = bridge_.snapshot().isPaused;
    bridge_.act({paused ? "resume" : "pause"});
  });
  menu_.addSeparator();
  // Each callback is copied into its lambda and tested before the call, so an empty action makes
  // its row do nothing.
  menu_.addAction(QStringLiteral("Settings…"), this, [show = actions.showSettings] {
    if (show) show();
  });
  menu_.addAction(QStringLiteral("Check for Updates…"), this, [check = actions.checkForUpdates] {
    if (check) check();
  });
  menu_.addAction(QStringLiteral("Quit Zulmo"), this, [quit = actions.quit] {
    if (quit) quit();
  });

  // Single-shot: each failed attempt in tryShow() starts the timer again with the next delay.
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &TrayIcon::tryShow);
  connect(&icon_, &MenuBarIcon::changed, this, &TrayIcon::redraw);
  // Bridge changes push the new state into the icon, whose changed signal in turn triggers
  // redraw().
  connect(&bridge_, &ControllerBridge::changed, this, [this] {
    icon_.setState(bridge_.snapshot().state);
    refreshMenu();
  });
  // Syncs the icon and the menu labels once now, since no changed signal may come for a while.
  icon_.setState(bridge_.snapshot().state);
  refreshMenu();

  // A tray host that comes (or comes back) on the session bus: try, or register again, at once.
  // One that goes (the panel restarting, the extension turned off) takes the item with it: the
  // windows carry the panel's controls meanwhile, and the item comes back with the next host.
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher_ = new QDBusServiceWatcher(
        QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    // The item's registration went with the old host, so it is hidden and reported as not shown.
    // The backoff is reset, so the next failure waits 1 s again.
    const auto again = [this] {
      if (item_ && item_->isVisible()) item_->hide();
      reportShown();
      retry_.stop();
      retryDelayMs_ = 0;
      follow();
    };
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, again);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, again);
  }

  // target is set before subscribing, so a callback that arrives at once can already post.
  guard_->target = this;
  showInMenuBar_ =
      settings_->observe(AppSettings::showInMenuBar.name(), [guard = guard_] { guard->post(); });
  follow();
}

TrayIcon::~TrayIcon() {
  // Tells AppShell that the item is gone before anything is torn down.
  AppShell::instance().setTrayShown(false);
  {
    const std::lock_guard lock(guard_->mutex);
    guard_->target = nullptr;
  }
  // Ends the subscription after target was cleared. The observer lambda holds its own shared_ptr,
  // so Guard outlives this object for any late callback.
  showInMenuBar_.reset();
}

// Publishes whether a tray is available on every call. It then hides the item and stops retrying
// when the setting is off, or tries to show it otherwise.
void TrayIcon::follow() {
  AppShell::instance().setTrayAvailable(trayHostPresent() &&
                                        QSystemTrayIcon::isSystemTrayAvailable());
  if (!settings_->get(AppSettings::showInMenuBar)) {
    retry_.stop();
    if (item_) item_->hide();
    reportShown();
    return;
  }
  if (!isShown()) tryShow();
}

void TrayIcon::reportShown() { AppShell::instance().setTrayShown(isShown()); }

void TrayIcon::refreshMenu() {
  const auto& s = bridge_.snapshot();
  startStop_->setText(s.isRunning ? QStringLiteral("Stop server") : QStringLiteral("Start server"));
  pause_->setText(s.isPaused ? QStringLiteral("Let apps do jobs again")
                             : QStringLiteral("Pause jobs from apps"));
  // The pause row is shown only while the server runs.
  pause_->setVisible(s.isRunning);
}

void TrayIcon::tryShow() {
  // A timer that fires after the setting was turned off, or a call while the item is already
  // visible, does nothing.
  if (!settings_->get(AppSettings::showInMenuBar) || isShown()) return;
  const bool available = trayHostPresent() && QSystemTrayIcon::isSystemTrayAvailable();
  AppShell::instance().setTrayAvailable(available);
  if (!available) {
    // The delay goes 0 → 1000 → 2000 → … → 16000; the next doubling (32000) is capped at 30000,
    // where it stays.
    retryDelayMs_ =
        retryDelayMs_ == 0 ? kFirstRetryMs : std::min(retryDelayMs_ * 2, kLongestRetryMs);
    retry_.start(retryDelayMs_);
    return;
  }
  retryDelayMs_ = 0;
  // The item is created on first success and then reused, keeping its menu and its activation
  // handler.
  if (!item_) {
    item_ = std::make_unique<QSystemTrayIcon>();
    item_->setContextMenu(&menu_);
    connect(item_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // Only a single click or a double click toggles the panel; other activation reasons
              // are ignored here.
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                togglePanel();
              }
            });
  }
  // The ink is read at each showing rather than on each redraw, because the hint queries may
  // block.
  ink_ = readInk();
  redraw();
  item_->show();
  reportShown();
}

bool TrayIcon::trayHostPresent() const { return statusNotifierHost() || xembedTray(); }

void TrayIcon::redraw() {
  if (!item_) return;
  item_->setIcon(icon_.icon(ink_));
  item_->setToolTip(MenuBarIcon::accessibleName() + QStringLiteral(" — ") +
                    icon_.accessibleValue());
}

// Takes the first hint that settles the matter: the tray's own colour, then a desktop with a dark
// bar, then Plasma's text colour on KDE, then the portal preference, else white. For example,
// XDG_CURRENT_DESKTOP "ubuntu:GNOME" with no tray colour gives white even when the portal prefers
// light.
QColor trayInk(const TrayInkHints& hints) {
  if (hints.trayForeground) return *hints.trayForeground;
  // GNOME's top bar (and Unity's, Pantheon's) is dark whatever the theme.
  for (const char* dark : {"GNOME", "Unity", "Pantheon"}) {
    if (hints.desktop.contains(QLatin1String(dark), Qt::CaseInsensitive)) return Qt::white;
  }
  if (hints.desktop.contains(QStringLiteral("KDE"), Qt::CaseInsensitive) && hints.plasmaForeground)
    return *hints.plasmaForeground;
  if (hints.prefersDark) return *hints.prefersDark ? QColor(Qt::white) : QColor(Qt::black);
  // Most panels are dark when nothing says otherwise.
  return Qt::white;
}

// Each hint is fetched only when trayInk could use it: Plasma's colour only on KDE, and the portal
// only when the tray gave no colour.
QColor TrayIcon::readInk() const {
  TrayInkHints hints;
  hints.trayForeground = xembedForeground();
  hints.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  if (hints.desktop.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
    hints.plasmaForeground = plasmaForeground();
  if (!hints.trayForeground) hints.prefersDark = portalPrefersDark();
  return trayInk(hints);
}

void TrayIcon::togglePanel() {
  if (panel_.isVisible()) {
    panel_.close();
    return;
  }
  QRect anchor = item_ ? item_->geometry() : QRect();
  // When there is no item or no valid geometry, the panel is anchored to a 1×1 rectangle at the
  // cursor.
  if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
  panel_.popUp(anchor);
}

}  // namespace zulmo
