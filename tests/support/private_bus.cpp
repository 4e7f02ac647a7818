/*
 * Runs a throwaway dbus-daemon and dbusmock services as child processes. start() writes a
 * permissive session config listening on a socket in the bus's temporary folder, spawns the daemon
 * and polls until it accepts connections. spawnMock() launches a mock with both bus address
 * variables pointed at this bus, then polls NameHasOwner until the name appears. It keeps the
 * mock's pid in mocks_, so stopMock() and the destructor can send SIGTERM and reap it. Every wait
 * is a bounded loop of 10 ms sleeps.
 */
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "mcpkit/dbus/dbus_connection.h"

extern char** environ;

namespace zulmo::test {
namespace {

// posix_spawn does not search PATH, so the program must be given as an absolute path.
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
// dbusmock lives with Debian's own interpreter, which may not be the python3 first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv,
            const std::string& log = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    bool replaced = false;
    for (const auto& extra : extraEnv) {
      // Compares the "NAME=" prefixes, so an inherited variable is dropped when extraEnv sets the
      // same name; for example, an inherited DBUS_SESSION_BUS_ADDRESS gives way to the bus's own.
      replaced = replaced || current.substr(0, current.find('=') + 1) ==
                                 std::string_view(extra).substr(0, extra.find('=') + 1);
    }
    if (!replaced) environment.emplace_back(current);
  }
  for (const auto& extra : extraEnv) environment.push_back(extra);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // stderr is appended to `log`, so the output of every mock started with the same log collects in
  // one file; stdout is discarded.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  // Reaps the child so no zombie is left; waitpid is retried only when a signal interrupted it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<PrivateBus> PrivateBus::start() {
  if (::access(kDaemon, X_OK) != 0) return nullptr;
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  const auto socket = bus->folder_ / "bus";
  const auto config = bus->folder_ / "bus.conf";
  writeText(config,
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  bus->address_ = "unix:path=" + socket.string();
  bus->daemon_ =
      spawn({kDaemon, "--nofork", "--nopidfile", "--config-file=" + config.string()}, {});
  if (bus->daemon_ < 0) return nullptr;
  // Up to 500 tries 10 ms apart, about 5 s, for the socket to accept a connection; on timeout,
  // returning null destroys bus, whose destructor stops the daemon.
  for (int i = 0; i < 500; ++i) {
    if (DBusConnection::openAddress(bus->address_)) return bus;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

PrivateBus::~PrivateBus() {
  for (const auto& [mock, name] : mocks_) stop(mock);
  stop(daemon_);
}

bool PrivateBus::hasOwner(const std::string& busName) const {
  // Opens a fresh connection on every query; an unreachable bus or a failed call counts as no
  // owner.
  auto connection = DBusConnection::openAddress(address_);
  if (!connection) return false;
  try {
    auto reply = connection->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  g_variant_new("(s)", busName.c_str()), std::chrono::seconds(5));
    return g_variant_get_boolean(reply.body.child(0).get()) != FALSE;
  } catch (const DBusError&) {
    return false;
  }
}

bool PrivateBus::spawnMock(const std::vector<std::string>& arguments, const std::string& busName) {
  const pid_t pid = spawn(
      arguments, {"DBUS_SYSTEM_BUS_ADDRESS=" + address_, "DBUS_SESSION_BUS_ADDRESS=" + address_},
      (folder_ / "mocks.log").string());
  if (pid < 0) return false;
  mocks_.emplace_back(pid, busName);
  for (int i = 0; i < 1000; ++i) {
    if (hasOwner(busName)) return true;
    int status = 0;
    // A mock that has already exited, for example because dbusmock is missing, is reaped by
    // WNOHANG and dropped from mocks_. This fails at once instead of after the full 10 s.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      mocks_.pop_back();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the mock stays in mocks_, so the destructor still stops it.
  return false;
}

bool PrivateBus::stopMock(const std::string& busName) {
  const auto found = std::find_if(mocks_.begin(), mocks_.end(),
                                  [&](const auto& mock) { return mock.second == busName; });
  if (found == mocks_.end()) return false;
  stop(found->first);
  mocks_.erase(found);
  // Waits up to about 5 s for the bus to release the name after SIGTERM.
  for (int i = 0; i < 500 && hasOwner(busName); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !hasOwner(busName);
}

bool PrivateBus::startTemplate(const std::string& templateName, const std::string& busName,
                               const std::string& parametersJSON) {
  return spawnMock({kPython, "-m", "dbusmock", "--template", templateName, "-p", parametersJSON},
                   busName);
}

bool PrivateBus::startMock(const std::string& busName, const std::string& path,
                           const std::string& interface) {
  return spawnMock({kPython, "-m", "dbusmock", busName, path, interface}, busName);
}

}  // namespace zulmo::test
