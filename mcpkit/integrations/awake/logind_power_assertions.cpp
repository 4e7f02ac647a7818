#include "mcpkit/integrations/awake/logind_power_assertions.h"

#include <exception>
#include <utility>

#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {
namespace {

class InhibitorLock : public PowerAssertions::Assertion {
 public:
  explicit InhibitorLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<PowerAssertions::Assertion> LogindPowerAssertions::create() {
  auto bus = DBusConnection::open(DBusConnection::Bus::system);
  if (!bus) return nullptr;
  try {
    auto reply = bus->call("org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit",
                           g_variant_new("(ssss)", "idle:sleep", "Zulmo",
                                         "Zulmo is keeping this computer awake", "block"),
                           kTimeout);
    if (!reply.body || !g_variant_is_of_type(reply.body.get(), G_VARIANT_TYPE("(h)"))) {
      return nullptr;
    }
    gint32 index = -1;
    g_variant_get(reply.body.get(), "(h)", &index);
    if (index < 0 || static_cast<std::size_t>(index) >= reply.fds.size() ||
        !reply.fds[static_cast<std::size_t>(index)].valid()) {
      return nullptr;
    }
    return std::make_unique<InhibitorLock>(std::move(reply.fds[static_cast<std::size_t>(index)]));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zulmo
