#include "mcpkit/integrations/awake/logind_power_assertions.h"

#include <exception>
#include <optional>
#include <utility>

#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {
namespace {

constexpr const char* kSessionManager = "org.gnome.SessionManager";
constexpr const char* kSessionManagerPath = "/org/gnome/SessionManager";
constexpr guint32 kInhibitIdle = 8;

// GNOME's idle inhibit: it lasts until Uninhibit or until the connection that asked closes.
struct SessionInhibit {
  std::shared_ptr<DBusConnection> bus;
  guint32 cookie = 0;
};

class Hold : public PowerAssertions::Assertion {
 public:
  Hold(UniqueFd lock, std::optional<SessionInhibit> session)
      : lock_(std::move(lock)), session_(std::move(session)) {}
  ~Hold() override {
    if (!session_) return;
    try {
      session_->bus->call(kSessionManager, kSessionManagerPath, kSessionManager, "Uninhibit",
                          g_variant_new("(u)", session_->cookie), LogindPowerAssertions::kTimeout);
    } catch (const std::exception&) {
      // Closing the connection below ends the inhibit all the same.
    }
  }

 private:
  UniqueFd lock_;
  std::optional<SessionInhibit> session_;
};

UniqueFd logindIdleLock() {
  auto bus = DBusConnection::open(DBusConnection::Bus::system);
  if (!bus) return {};
  try {
    auto reply =
        bus->call("org.freedesktop.login1", "/org/freedesktop/login1",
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

std::optional<SessionInhibit> gnomeIdleInhibit() {
  auto bus = DBusConnection::open(DBusConnection::Bus::session);
  if (!bus) return std::nullopt;
  try {
    auto reply = bus->call(
        kSessionManager, kSessionManagerPath, kSessionManager, "Inhibit",
        g_variant_new("(susu)", "zulmo", 0U, LogindPowerAssertions::kReason, kInhibitIdle),
        LogindPowerAssertions::kTimeout);
    if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(u)"))) {
      return std::nullopt;
    }
    guint32 cookie = 0;
    g_variant_get(reply.body.get(), "(u)", &cookie);
    return SessionInhibit{std::move(bus), cookie};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<PowerAssertions::Assertion> LogindPowerAssertions::create() {
  UniqueFd lock = logindIdleLock();
  auto session = gnomeIdleInhibit();
  if (!lock.valid() && !session) return nullptr;
  return std::make_unique<Hold>(std::move(lock), std::move(session));
}

}  // namespace zulmo
