/*
 * Lets a command line talk to the running instance over a Unix domain socket whose name is derived
 * from a SHA-256 digest of the data folder's path. The socket lives in the runtime folder or the
 * data folder, whichever passes the privacy check. ControlServer binds the socket and runs an
 * accept loop on its executor; each connection from the same user sends one newline-ended JSON
 * array of strings, which is handed to the handler. The handler's status and text go back as one
 * JSON line. The client side tries each candidate path in order until one answers.
 */
#include "app/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/sha256.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

using Protocol = boost::asio::local::stream_protocol;
// A request line that does not fit in this many bytes makes the read fail, so the connection
// closes unanswered.
constexpr std::size_t kMaxRequest = 65536;
// Replies list clients, tools and the like: they may be long, but not unbounded.
constexpr std::size_t kMaxReply = std::size_t{16} << 20;

// Works only through SO_PEERCRED; if the peer's credentials cannot be read, the peer counts as
// another user.
bool sameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

// The trailing newline is the frame end that the client's read_until waits for.
std::string replyLine(const ControlReply& reply) {
  return nlohmann::json{{"status", reply.status}, {"text", reply.text}}.dump() + "\n";
}

// Why `folder` may not hold the socket, or nothing when it is the user's own with mode 0700: in
// a folder others can enter or write, someone else could listen at the socket's name first.
std::optional<std::string> folderRefusal(const std::filesystem::path& folder) {
  // lstat does not follow links, so a symlink, even one to a private folder, is refused as not a
  // folder.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return folder.string() + ": " + std::generic_category().message(errno);
  }
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (info.st_uid != ::getuid()) return folder.string() + " belongs to another user";
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so 01700 is refused as well as
  // 0750.
  if ((info.st_mode & 07777) != 0700) return folder.string() + " is not private (mode 0700)";
  return std::nullopt;
}

}  // namespace

ControlSocketPlaces controlSocketPlaces(const std::filesystem::path& dataFolder) {
  return controlSocketPlaces(dataFolder, AppPaths::fromEnvironment().runtime);
}

ControlSocketPlaces controlSocketPlaces(const std::filesystem::path& dataFolder,
                                        const std::filesystem::path& runtimeFolder) {
  std::error_code error;
  // Canonical form makes different spellings of one folder give the same socket name; if
  // canonicalisation fails, the path is used as given.
  auto canonical = std::filesystem::weakly_canonical(dataFolder, error);
  if (error) canonical = dataFolder;
  // The name keeps 16 hex digits, the first 64 bits of the digest.
  const auto name = "zulmo-" + Sha256::hexDigest(canonical.string()).substr(0, 16) + ".sock";
  ControlSocketPlaces places;
  const auto consider = [&](const std::filesystem::path& folder) {
    if (auto why = folderRefusal(folder)) {
      places.refused.push_back(std::move(*why));
    } else {
      places.paths.push_back(folder / name);
    }
  };
  // The order matters: controlSocketPath takes the first accepted place and sendToRunningInstance
  // tries them in this order, so the runtime folder wins when it is absolute and private.
  if (runtimeFolder.is_absolute()) consider(runtimeFolder);
  consider(dataFolder);
  return places;
}

// If both places are refused, the name still goes in the data folder, so the caller gets a path,
// not an error.
std::filesystem::path controlSocketPath(const std::filesystem::path& dataFolder) {
  auto places = controlSocketPlaces(dataFolder);
  if (!places.paths.empty()) return places.paths.front();
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(dataFolder, error);
  if (error) canonical = dataFolder;
  return dataFolder / ("zulmo-" + Sha256::hexDigest(canonical.string()).substr(0, 16) + ".sock");
}

struct ControlServer::Core : std::enable_shared_from_this<ControlServer::Core> {
  Core(boost::asio::any_io_executor executor, std::filesystem::path socketPath, Handler handle,
       Limits bounds)
      : acceptor(executor),
        path(std::move(socketPath)),
        handler(std::move(handle)),
        limits(bounds) {}

  // The loop ends only when the acceptor is aborted or closed; any other accept error is skipped
  // and the loop accepts again.
  Task<void> accept() {
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code error;
      Protocol::socket socket(acceptor.get_executor());
      co_await acceptor.async_accept(
          socket, boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error == boost::asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) continue;
      // Beyond the cap the connection is closed unanswered: each one holds a descriptor.
      if (open >= limits.connections) continue;
      ++open;  // counted here, so that the next accept sees it
      boost::asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)),
                            boost::asio::detached);
    }
  }

  // Release decrements the count on every exit, including the early returns.
  Task<void> serve(Protocol::socket connection) {
    auto self = shared_from_this();
    struct Release {
      std::size_t& count;
      ~Release() { --count; }
    } release{open};
    // Shared with the deadline's handler, which may run after this coroutine has ended.
    const auto socket = std::make_shared<Protocol::socket>(std::move(connection));
    boost::system::error_code error;
    if (!sameUser(socket->native_handle())) co_return;  // closed without a word
    // A client that never finishes its line is not waited for.
    const auto read = std::make_shared<bool>(false);
    boost::asio::steady_timer deadline(socket->get_executor());
    deadline.expires_after(limits.readDeadline);
    deadline.async_wait([socket, read](const boost::system::error_code& e) {
      if (e || *read) return;
      boost::system::error_code ignored;
      // Closing the socket makes async_read_until fail, so serve returns without a reply.
      socket->close(ignored);
    });
    boost::asio::streambuf buffer(kMaxRequest);
    co_await boost::asio::async_read_until(
        *socket, buffer, '\n', boost::asio::redirect_error(boost::asio::use_awaitable, error));
    *read = true;
    deadline.cancel();
    if (error) co_return;
    // The text may include the newline, which the JSON parser skips as whitespace.
    std::string line(boost::asio::buffers_begin(buffer.data()),
                     boost::asio::buffers_end(buffer.data()));
    // Status 2 covers text that does not parse and anything other than an array of strings:
    // ["pause", 3] is rejected.
    ControlReply reply{2, "Zulmo did not understand that request."};
    std::vector<std::string> arguments;
    const auto request = nlohmann::json::parse(line, nullptr, false);
    bool valid = request.is_array();
    if (valid) {
      for (const auto& item : request) {
        if (!item.is_string())
          valid = false;
        else
          arguments.push_back(item.get<std::string>());
      }
    }
    if (valid) {
      try {
        reply = co_await handler(std::move(arguments));
      } catch (const std::exception& failure) {
        // A std::exception thrown by the handler becomes status 1, with its message as the text.
        reply = {1, failure.what()};
      }
    }
    const auto text = replyLine(reply);
    // A failed write is not reported; the connection closes once the last owner of the socket lets
    // it go.
    co_await boost::asio::async_write(
        *socket, boost::asio::buffer(text),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
  }

  Protocol::acceptor acceptor;
  std::filesystem::path path;
  Handler handler;
  Limits limits;
  // The cap is checked against this count in accept.
  std::size_t open = 0;  // connections being served; touched on the executor only
};

ControlServer::ControlServer(boost::asio::any_io_executor executor, std::filesystem::path path,
                             Handler handler, Limits limits)
    : core_(std::make_shared<Core>(executor, std::move(path), std::move(handler), limits)) {
  const auto& where = core_->path;
  // Asio reports its failures as boost::system::system_error, which is no std::system_error.
  const auto check = [&](const boost::system::error_code& error) {
    if (!error) return;
    core_->acceptor.close();
    throw std::system_error(std::error_code(error.value(), std::generic_category()),
                            "cannot listen at " + where.string());
  };
  // The limit is >= because sun_path also needs room for its terminating NUL.
  if (where.string().size() >= sizeof(sockaddr_un::sun_path)) {
    throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                            "cannot listen at " + where.string());
  }
  ::unlink(where.c_str());
  const Protocol::endpoint endpoint(where.string());
  boost::system::error_code error;
  core_->acceptor.open(endpoint.protocol(), error);
  check(error);
  core_->acceptor.bind(endpoint, error);
  check(error);
  // The folder is private already; the mode keeps the socket private should it not stay so.
  ::chmod(where.c_str(), 0600);
  core_->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  // Bind already created the file, so a failed listen must remove it here; check then closes the
  // acceptor and throws.
  if (error) ::unlink(where.c_str());
  check(error);
  // The coroutine holds a shared_ptr to Core, so the loop outlives this object until the acceptor
  // is closed.
  boost::asio::co_spawn(executor, core_->accept(), boost::asio::detached);
}

ControlServer::~ControlServer() {
  // Closed on its own executor's thread or after it stopped; the accept loop ends with it.
  boost::asio::post(core_->acceptor.get_executor(), [core = core_] {
    boost::system::error_code error;
    core->acceptor.close(error);
  });
  ::unlink(core_->path.c_str());
}

// nullopt means nothing usable answered at this path: the path is too long, the connection fails,
// the peer is another user, the write fails or no bytes come back.
std::optional<ControlReply> sendControlCommand(const std::filesystem::path& path,
                                               const std::vector<std::string>& arguments) {
  if (path.string().size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  boost::asio::io_context context;
  Protocol::socket socket(context);
  boost::system::error_code error;
  socket.connect(Protocol::endpoint(path.string()), error);
  if (error) return std::nullopt;
  // Whoever listens there hears nothing, not even the verb, unless it runs as this user.
  if (!sameUser(socket.native_handle())) return std::nullopt;
  const auto request = nlohmann::json(arguments).dump() + "\n";
  boost::asio::write(socket, boost::asio::buffer(request), error);
  if (error) return std::nullopt;
  boost::asio::streambuf buffer(kMaxReply);
  boost::asio::read_until(socket, buffer, '\n', error);
  // Bytes that arrive before end of file without a newline are still parsed as a reply.
  if (error && buffer.size() == 0) return std::nullopt;
  const std::string line(boost::asio::buffers_begin(buffer.data()),
                         boost::asio::buffers_end(buffer.data()));
  const auto reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object() || !reply.contains("status") || !reply["status"].is_number_integer() ||
      !reply.contains("text") || !reply["text"].is_string()) {
    // Status 1 separates a malformed reply from no answer at all, so the caller does not try
    // another place.
    return ControlReply{1, "Zulmo answered with something unexpected."};
  }
  return ControlReply{reply["status"].get<int>(), reply["text"].get<std::string>()};
}

std::optional<ControlReply> sendToRunningInstance(const std::filesystem::path& dataFolder,
                                                  const std::vector<std::string>& arguments) {
  // The first place that answers wins, even when its status reports a failure.
  for (const auto& path : controlSocketPlaces(dataFolder).paths) {
    if (auto reply = sendControlCommand(path, arguments)) return reply;
  }
  return std::nullopt;
}

}  // namespace zulmo
