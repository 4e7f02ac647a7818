/*
 * Creates sleep holds for this machine over D-Bus. create takes an idle inhibitor lock from logind
 * on the system bus, kept as a file descriptor. It also takes a suspend inhibit from the desktop
 * on the session bus: GNOME's session manager first, else the freedesktop PowerManagement service.
 * Either one alone makes a hold. The returned DesktopHold keeps both until it is destroyed, then
 * ends the desktop inhibit by its cookie; an inhibit that could not be ended is queued and retried
 * at the next create.
 */
#include "mcpkit/integrations/awake/logind_power_assertions.h"

#include <exception>
#include <optional>
#include <utility>

#include "mcpkit/dbus/dbus_service.h"

namespace zulmo {
namespace {

constexpr const char* kSessionManager = "org.gnome.SessionManager";
constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
// GsmInhibitorFlag: 4 is "suspend"; 8 ("idle") would keep the screen on and unlocked as well.
constexpr guint32 kInhibitSuspend = 4;
constexpr const char* kPowerManagement = "org.freedesktop.PowerManagement";
constexpr const char* kPowerManagementPath = "/org/freedesktop/PowerManagement/Inhibit";
constexpr const char* kPowerManagementInhibit = "org.freedesktop.PowerManagement.Inhibit";

// logind returns the lock as a Unix fd whose index is the (h) value, and the lock lasts while that
// fd stays open. Any failure, bad reply or out-of-range index gives an empty UniqueFd.
UniqueFd logindIdleLock(DBusConnection& bus) {
  try {
    auto reply =
        bus.call("org.freedesktop.login1", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager", "Inhibit",
                 g_variant_new("(ssss)", "idle", "Zulmo", LogindPowerAssertions::kReason, "block"),
                 LogindPowerAssertions::kTimeout);
    if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(h)"))) return {};
    gint32 index = -1;
    g_variant_get(reply.body.get(), "(h)", &index);
    if (index < 0 || static_cast<std::size_t>(index) >= reply.fds.size()) return {};
    return std::move(reply.fds[static_cast<std::size_t>(index)]);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<guint32> cookieOf(const DBusConnection::Reply& reply) {
  if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(u)"))) {
    return std::nullopt;
  }
  guint32 cookie = 0;
  g_variant_get(reply.body.get(), "(u)", &cookie);
  return cookie;
}

// The gnome flag records which service gave the cookie, since end must send the release back to
// that same service; errors from either service are swallowed so that the next one is tried.
std::optional<LogindPowerAssertions::DesktopInhibit> desktopSuspendInhibit(DBusConnection& bus) {
  try {
    const auto cookie = cookieOf(bus.call(
        kSessionManager, kSessionManagerPath, kSessionManager, "Inhibit",
        g_variant_new("(susu)", "zulmo", 0U, LogindPowerAssertions::kReason, kInhibitSuspend),
        LogindPowerAssertions::kTimeout));
    if (cookie) return LogindPowerAssertions::DesktopInhibit{true, *cookie};
  } catch (const std::exception&) {
  }
  try {
    const auto cookie =
        cookieOf(bus.call(kPowerManagement, kPowerManagementPath, kPowerManagementInhibit,
                          "Inhibit", g_variant_new("(ss)", "Zulmo", LogindPowerAssertions::kReason),
                          LogindPowerAssertions::kTimeout));
    if (cookie) return LogindPowerAssertions::DesktopInhibit{false, *cookie};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

// Holds a shared owner so the destructor can still reach end and endLater after every other
// reference to it is gone.
class DesktopHold : public PowerAssertions::Assertion {
 public:
  DesktopHold(UniqueFd lock, std::optional<LogindPowerAssertions::DesktopInhibit> desktop,
              std::shared_ptr<LogindPowerAssertions> owner)
      : lock_(std::move(lock)), desktop_(desktop), owner_(std::move(owner)) {}
  ~DesktopHold() override {
    if (desktop_ && !owner_->end(*desktop_)) owner_->endLater(*desktop_);
  }
  DesktopHold(const DesktopHold&) = delete;
  DesktopHold& operator=(const DesktopHold&) = delete;

 private:
  UniqueFd lock_;
  std::optional<LogindPowerAssertions::DesktopInhibit> desktop_;
  std::shared_ptr<LogindPowerAssertions> owner_;
};

// Returns true when the inhibit is gone: either the release was sent, or the session bus itself is
// unavailable.
bool LogindPowerAssertions::end(const DesktopInhibit& inhibit) {
  auto bus = dbus_.bus(DBusConnection::Bus::session);
  if (!bus) return true;  // the bus is gone, and the inhibit with it
  try {
    if (inhibit.gnome) {
      bus->call(kSessionManager, kSessionManagerPath, kSessionManager, "Uninhibit",
                g_variant_new("(u)", inhibit.cookie), kTimeout);
    } else {
      bus->call(kPowerManagement, kPowerManagementPath, kPowerManagementInhibit, "UnInhibit",
                g_variant_new("(u)", inhibit.cookie), kTimeout);
    }
    return true;
  } catch (const DBusError& error) {
    // A service that went away took its inhibits along; one that answered with an error no longer
    // knows the cookie. Only silence leaves the inhibit standing.
    return error.name() != "org.freedesktop.DBus.Error.NoReply" &&
           error.name() != "org.freedesktop.DBus.Error.Timeout";
  } catch (const std::exception&) {
    // Any other failure counts as the inhibit still standing, so it is retried later.
    return false;
  }
}

void LogindPowerAssertions::endLater(const DesktopInhibit& inhibit) {
  const std::lock_guard lock(mutex_);
  leftovers_.push_back(inhibit);
}

void LogindPowerAssertions::endLeftovers() {
  // Leftovers are taken out under the lock and ended outside it, so a slow bus call never blocks
  // endLater, and endLater can requeue failures without locking twice.
  std::vector<DesktopInhibit> pending;
  {
    const std::lock_guard lock(mutex_);
    pending.swap(leftovers_);
  }
  for (const auto& inhibit : pending) {
    if (!end(inhibit)) endLater(inhibit);
  }
}

std::unique_ptr<PowerAssertions::Assertion> LogindPowerAssertions::create() {
  endLeftovers();
  UniqueFd lock;
  if (auto system = dbus_.bus(DBusConnection::Bus::system)) lock = logindIdleLock(*system);
  std::optional<DesktopInhibit> desktop;
  if (auto session = dbus_.bus(DBusConnection::Bus::session)) {
    desktop = desktopSuspendInhibit(*session);
  }
  if (!lock.valid() && !desktop) return nullptr;
  // shared_from_this requires that this object is already owned by a std::shared_ptr.
  return std::make_unique<DesktopHold>(std::move(lock), desktop, shared_from_this());
}

}  // namespace zulmo
