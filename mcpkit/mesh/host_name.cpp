/*
 * Finds the name this computer is shown under. It reads hostnamed's PrettyHostname over the system
 * bus, falls back to the kernel's host name, and else to "localhost".
 */
#include "mcpkit/mesh/host_name.h"

#include <unistd.h>

#include <chrono>
#include <climits>

#include "mcpkit/core/encoding.h"
#include "mcpkit/dbus/dbus_connection.h"

namespace zulmo {
namespace {

std::string prettyHostName(const std::shared_ptr<DBusConnection>& bus) {
  if (!bus) return {};
  try {
    const auto value =
        bus->property("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                      "org.freedesktop.hostname1", "PrettyHostname", std::chrono::seconds(2));
    // A missing reply, or a value that is not a string, counts as no pretty name. So does one that
    // trims to nothing, which computerName() then passes over.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
    return std::string(trim(g_variant_get_string(value.get(), nullptr), kWhitespaceAndNewlines));
  } catch (const DBusError&) {
    return {};  // no hostnamed here (a container, a minimal system)
  }
}

}  // namespace

std::string computerName(const std::shared_ptr<DBusConnection>& systemBus) {
  if (auto pretty = prettyHostName(systemBus); !pretty.empty()) return repairUTF8(pretty);
  char buffer[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname cuts it short.
  if (::gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') {
    return repairUTF8(buffer);
  }
  return "localhost";
}

}  // namespace zulmo
