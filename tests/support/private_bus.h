#pragma once
// PrivateBus: a D-Bus daemon of the test's own, on a socket in a temporary folder, with mock
// services from python3-dbusmock on it. Serves as the system bus or the session bus alike: set
// the environment variables with exportAs() (an EnvGuard restores them).
//
// Stopped, with every mock, when destroyed.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zulmo::test {

class PrivateBus {
 public:
  // A running bus, or nothing when dbus-daemon is not installed.
  static std::unique_ptr<PrivateBus> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // Runs `python3 -m dbusmock --template NAME [-p PARAMETERS]` on this bus and waits until
  // `busName` has an owner. Returns false when dbusmock is missing or the name never appears.
  bool startTemplate(const std::string& templateName, const std::string& busName,
                     const std::string& parametersJSON = "{}");
  // Runs a plain mock (`python3 -m dbusmock NAME PATH INTERFACE`); add methods through its
  // org.freedesktop.DBus.Mock interface.
  bool startMock(const std::string& busName, const std::string& path, const std::string& interface);

  // Stops the mock started for `busName` (its service goes away, as a restarting one does) and
  // waits until the name has no owner; false when no mock of this bus serves it.
  bool stopMock(const std::string& busName);

  // Whether `busName` has an owner on this bus now.
  bool hasOwner(const std::string& busName) const;

 private:
  PrivateBus() = default;
  bool spawnMock(const std::vector<std::string>& arguments, const std::string& busName);

  TempDir folder_;
  std::string address_;
  pid_t daemon_ = -1;
  std::vector<std::pair<pid_t, std::string>> mocks_;  // each mock and the name it serves
};

}  // namespace zulmo::test
