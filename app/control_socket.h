#pragma once
// The control socket: how `zulmo start|stop|status|...` reach the running instance. A UNIX
// stream socket in $XDG_RUNTIME_DIR (else the data folder), one per data folder, mode 0600; the
// server also checks that each peer runs as the same user (SO_PEERCRED).
//
// One request per connection: the arguments as one line of JSON (an array of texts); the answer is
// one line of JSON, {"status": N, "text": "..."}.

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

// $XDG_RUNTIME_DIR/zulmo-<16 hex digits of the data folder's digest>.sock, or the same name in
// the data folder when there is no runtime folder.
std::filesystem::path controlSocketPath(const std::filesystem::path& dataFolder);

class ControlServer {
 public:
  using Handler = std::function<Task<ControlReply>(std::vector<std::string> arguments)>;

  // Listens at `path`, replacing a socket left behind (the caller holds the instance lock, so no
  // live instance owns it). Connections and the handler run on `executor`. Throws
  // std::system_error when it cannot listen.
  ControlServer(boost::asio::any_io_executor executor, std::filesystem::path path, Handler handler);
  // Stops listening and removes the socket file.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// Sends one request and waits for the answer (blocking; for the command line). Nothing when no
// instance listens at `path`.
std::optional<ControlReply> sendControlCommand(const std::filesystem::path& path,
                                               const std::vector<std::string>& arguments);

}  // namespace zulmo
