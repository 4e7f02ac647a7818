#include "app/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "mcpkit/activity/sha256.h"

namespace zulmo {
namespace {

using Protocol = boost::asio::local::stream_protocol;
constexpr std::size_t kMaxRequest = 65536;
// Replies list clients, tools and the like: they may be long, but not unbounded.
constexpr std::size_t kMaxReply = std::size_t{16} << 20;

bool sameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

std::string replyLine(const ControlReply& reply) {
  return nlohmann::json{{"status", reply.status}, {"text", reply.text}}.dump() + "\n";
}

}  // namespace

std::filesystem::path controlSocketPath(const std::filesystem::path& dataFolder) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(dataFolder, error);
  if (error) canonical = dataFolder;
  const auto name = "zulmo-" + Sha256::hexDigest(canonical.string()).substr(0, 16) + ".sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return std::filesystem::path(runtime) / name;
  return dataFolder / name;
}

struct ControlServer::Core : std::enable_shared_from_this<ControlServer::Core> {
  Core(boost::asio::any_io_executor executor, std::filesystem::path socketPath, Handler handle)
      : acceptor(executor), path(std::move(socketPath)), handler(std::move(handle)) {}

  Task<void> accept() {
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code error;
      Protocol::socket socket(acceptor.get_executor());
      co_await acceptor.async_accept(
          socket, boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error == boost::asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) continue;
      boost::asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)),
                            boost::asio::detached);
    }
  }

  Task<void> serve(Protocol::socket socket) {
    auto self = shared_from_this();
    boost::system::error_code error;
    if (!sameUser(socket.native_handle())) co_return;  // closed without a word
    boost::asio::streambuf buffer(kMaxRequest);
    co_await boost::asio::async_read_until(
        socket, buffer, '\n', boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error) co_return;
    std::string line(boost::asio::buffers_begin(buffer.data()),
                     boost::asio::buffers_end(buffer.data()));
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
        reply = {1, failure.what()};
      }
    }
    const auto text = replyLine(reply);
    co_await boost::asio::async_write(
        socket, boost::asio::buffer(text),
        boost::asio::redirect_error(boost::asio::use_awaitable, error));
  }

  Protocol::acceptor acceptor;
  std::filesystem::path path;
  Handler handler;
};

ControlServer::ControlServer(boost::asio::any_io_executor executor, std::filesystem::path path,
                             Handler handler)
    : core_(std::make_shared<Core>(executor, std::move(path), std::move(handler))) {
  ::unlink(core_->path.c_str());
  Protocol::endpoint endpoint(core_->path.string());
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.bind(endpoint);
  // The runtime folder is 0700 already; the mode keeps the socket private where it is not.
  ::chmod(core_->path.c_str(), 0600);
  core_->acceptor.listen();
  boost::asio::co_spawn(executor, core_->accept(), boost::asio::detached);
}

ControlServer::~ControlServer() {
  boost::system::error_code ignored;
  // Closed on its own executor's thread or after it stopped; the accept loop ends with it.
  boost::asio::post(core_->acceptor.get_executor(), [core = core_] {
    boost::system::error_code error;
    core->acceptor.close(error);
  });
  ::unlink(core_->path.c_str());
}

std::optional<ControlReply> sendControlCommand(const std::filesystem::path& path,
                                               const std::vector<std::string>& arguments) {
  boost::asio::io_context context;
  Protocol::socket socket(context);
  boost::system::error_code error;
  socket.connect(Protocol::endpoint(path.string()), error);
  if (error) return std::nullopt;
  const auto request = nlohmann::json(arguments).dump() + "\n";
  boost::asio::write(socket, boost::asio::buffer(request), error);
  if (error) return std::nullopt;
  boost::asio::streambuf buffer(kMaxReply);
  boost::asio::read_until(socket, buffer, '\n', error);
  if (error && buffer.size() == 0) return std::nullopt;
  const std::string line(boost::asio::buffers_begin(buffer.data()),
                         boost::asio::buffers_end(buffer.data()));
  const auto reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object() || !reply.contains("status") || !reply["status"].is_number_integer() ||
      !reply.contains("text") || !reply["text"].is_string()) {
    return ControlReply{1, "Zulmo answered with something unexpected."};
  }
  return ControlReply{reply["status"].get<int>(), reply["text"].get<std::string>()};
}

}  // namespace zulmo
