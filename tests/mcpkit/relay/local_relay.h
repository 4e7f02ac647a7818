#pragma once
// The relay of relay/ run on this machine with Miniflare (relay/run-local.sh) for one test: plain
// HTTP on 127.0.0.1 at a free port, its storage in a folder the test owns. Skips are the caller's:
// nodeAvailable() says whether it can run at all.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zulmo::test {

class LocalRelay {
 public:
  // Whether `node` is on PATH.
  static bool nodeAvailable();
  // A port nothing listens on right now.
  static std::uint16_t freePort();

  // `options` go before the port (run-local.sh's own, e.g. "--tls").
  LocalRelay(std::filesystem::path stateDir, std::map<std::string, std::string> environment = {},
             std::vector<std::string> options = {});
  ~LocalRelay();  // stops it
  LocalRelay(const LocalRelay&) = delete;
  LocalRelay& operator=(const LocalRelay&) = delete;

  // Starts the relay on `port` (0: a free one) and waits until it listens; throws
  // std::runtime_error with its output when it does not come up.
  void start(std::uint16_t port = 0);
  // Ends it and its workerd with SIGTERM (SIGKILL if it lingers), and waits for them.
  void stop();

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::filesystem::path stateDir_;
  std::map<std::string, std::string> environment_;
  std::vector<std::string> options_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zulmo::test
