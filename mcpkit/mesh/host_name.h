#pragma once
// The name this computer goes by on the network: the pretty host name its owner gave it
// (systemd-hostnamed's PrettyHostname, "Anna's Laptop"), else the host name.

#include <memory>
#include <string>

namespace zulmo {

class DBusConnection;

// Asks hostnamed over `systemBus`, the shared system-bus connection (DBusService); null asks only
// the kernel for the host name. Blocks for up to a second or two while hostnamed answers; run it
// off the network threads.
std::string computerName(const std::shared_ptr<DBusConnection>& systemBus);

}  // namespace zulmo
