#pragma once
// The control socket: how `zulmo start|stop|status|...` reach the running instance. A UNIX
// stream socket per data folder, mode 0600, in a folder only the user can enter: the runtime
// folder ($XDG_RUNTIME_DIR) and the data folder, each only when it is the user's own with mode
// 0700. The server listens in both, so that a command line without the session's runtime folder
// (cron, ssh, a unit) still finds it. Both ends check who is at the other end (SO_PEERCRED): the
// server answers only its own user, and the client trusts only a server of its own user.
//
// One request per connection: the arguments as one line of JSON (an array of texts); the answer is
// one line of JSON, {"status": N, "text": "..."}.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/task.h"

namespace zulmo {

struct ControlReply {
  int status = 0;    // the exit status the command line gives
  std::string text;  // printed as it is
};

// Where the control socket of `dataFolder` is looked for, in order: zulmo-<16 hex digits of the
// data folder's digest>.sock in $XDG_RUNTIME_DIR, then the same name in the data folder; a folder
// that is not the user's own with mode 0700 is left out, with the reason in `refused`.
struct ControlSocketPlaces {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> refused;
};
ControlSocketPlaces controlSocketPlaces(const std::filesystem::path& dataFolder);
// The same with the runtime folder given (AppPaths::runtime; empty for none).
ControlSocketPlaces controlSocketPlaces(const std::filesystem::path& dataFolder,
                                        const std::filesystem::path& runtimeFolder);
// The first of them, else the data folder's (for a single socket to try).
std::filesystem::path controlSocketPath(const std::filesystem::path& dataFolder);

class ControlServer {
 public:
  using Handler = std::function<Task<ControlReply>(std::vector<std::string> arguments)>;

  struct Limits {
    // A connection that has not sent its request by then is closed.
    std::chrono::milliseconds readDeadline{5000};
    // Connections served at once; one more is closed at once.
    std::size_t connections = 32;
  };

  // Listens at `path`, replacing a socket left behind (the caller holds the instance lock, so no
  // live instance owns it). Connections and the handler run on `executor`. Throws
  // std::system_error, naming the path, when it cannot listen.
  ControlServer(boost::asio::any_io_executor executor, std::filesystem::path path, Handler handler,
                Limits limits);
  ControlServer(boost::asio::any_io_executor executor, std::filesystem::path path, Handler handler)
      : ControlServer(std::move(executor), std::move(path), std::move(handler), Limits{}) {}
  // Stops listening and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// Sends one request to the server at `path` and waits for the answer (blocking; for the command
// line). Nothing when no server of this user answers there: a socket another user listens at is
// never sent anything.
std::optional<ControlReply> sendControlCommand(const std::filesystem::path& path,
                                               const std::vector<std::string>& arguments);

// Sends one request to the instance of `dataFolder`, trying each place of controlSocketPlaces.
// Nothing when none answers.
std::optional<ControlReply> sendToRunningInstance(const std::filesystem::path& dataFolder,
                                                  const std::vector<std::string>& arguments);

}  // namespace zulmo
