#pragma once
// The name this computer goes by on the network: the pretty host name its owner gave it
// (systemd-hostnamed's PrettyHostname, "Anna's Laptop"), else the host name.

#include <string>

namespace zulmo {

// Blocks for up to a second or two while hostnamed answers; run it off the network threads.
std::string computerName();

}  // namespace zulmo
