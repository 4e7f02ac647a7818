/*
 * Runs the relay script under bash as a child process in its own process group, passing the
 * parent's environment plus the extra variables. The child's stdout and stderr go to a log named
 * after the port, placed beside the state folder. start() polls that log every 50 ms for
 * "listening on", for up to 120 s, and reaps the child if it exits early. stop() signals the whole
 * group with SIGTERM, allows 200 polls of 50 ms, then sends SIGKILL. The destructor calls stop(),
 * so a started relay ends with its owner.
 */
#include "tests/mcpkit/relay/local_relay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

extern char** environ;

namespace zulmo::test {
namespace {

// Reads the whole file into a string; a log that cannot be opened gives an empty string rather
// than an error.
std::string logText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Splits PATH on ':' and tests each non-empty folder for an executable named node. An unset PATH
// is read as empty, so the result is false.
bool LocalRelay::nodeAvailable() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / "node").c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Binding to port 0 makes the kernel pick an unused port; the acceptor closes on return. The port
// is only known to be free at that moment, and another process may take it before the relay binds.
std::uint16_t LocalRelay::freePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

LocalRelay::LocalRelay(std::filesystem::path stateDir,
                       std::map<std::string, std::string> environment,
                       std::vector<std::string> options)
    : stateDir_(std::move(stateDir)),
      environment_(std::move(environment)),
      options_(std::move(options)) {}

LocalRelay::~LocalRelay() { stop(); }

void LocalRelay::start(std::uint16_t port) {
  // Port 0 means pick one now, so port_ holds the real port before url() or the log name use it.
  port_ = port != 0 ? port : freePort();
  std::filesystem::create_directories(stateDir_);
  // With port 8787 the log is <parent of stateDir>/relay-8787.log. Removing it first keeps a
  // "listening on" line from an earlier run from ending the wait below at once.
  const auto log = stateDir_.parent_path() / ("relay-" + std::to_string(port_) + ".log");
  std::filesystem::remove(log);

  const std::string script = std::string(ZULMO_RELAY_DIR) + "/run-local.sh";
  // Arguments reach the script as: options..., port, stateDir.
  std::vector<std::string> args = {"bash", script};
  args.insert(args.end(), options_.begin(), options_.end());
  args.push_back(std::to_string(port_));
  args.push_back(stateDir_.string());
  // argv points into the strings in args, so args must stay alive until posix_spawnp returns.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Extra variables are appended after the inherited ones, as NAME=value.
  for (const auto& [name, value] : environment_) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // stderr is a dup of stdout, so both streams land in the same log in the order they are written.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that stop() reaches node and workerd together.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid, so -pid_ below
  // addresses the whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  // posix_spawnp finds bash on PATH and returns an error number instead of setting errno.
  const int error = ::posix_spawnp(&pid_, "bash", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start the local relay");
  }

  // Generous: the first start may install its packages.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (logText(log).find("listening on") != std::string::npos) return;
    int status = 0;
    // WNOHANG reaps the child only if it has already exited. Clearing pid_ keeps stop() from
    // signalling a group that is gone.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the local relay ended: " + logText(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the group is stopped before throwing, so nothing keeps running after the failure.
  stop();
  throw std::runtime_error("the local relay did not come up: " + logText(log));
}

void LocalRelay::stop() {
  // pid_ is -1 before start and after any stop, so repeated calls and the destructor do nothing.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // 200 polls of 50 ms give the group about 10 s to exit after SIGTERM.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // workerd may outlive node by a moment: leave nothing of the group behind.
      ::kill(-pid_, SIGKILL);
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace zulmo::test
