#include "app/control_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "app/control_commands.h"
#include "app/instance_lock.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

using namespace std::chrono_literals;
constexpr uid_t kNobody = 65534;

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startServer();
    thread = std::thread([this] { context.run(); });
  }
  void startServer() {
    server = std::make_unique<ControlServer>(
        context.get_executor(), path,
        [this](std::vector<std::string> arguments) -> Task<ControlReply> {
          ++handled;
          // "long N": a reply of N bytes, as a long list of apps gives.
          if (arguments.at(0) == "long") {
            co_return ControlReply{0, std::string(std::stoul(arguments.at(1)), 'a')};
          }
          co_return ControlReply{0, "asked " + arguments.at(0)};
        },
        limits);
  }
  void TearDown() override {
    server.reset();
    work.reset();
    context.stop();
    thread.join();
  }

  test::TempDir folder;
  std::filesystem::path path = folder / "control.sock";
  ControlServer::Limits limits{.readDeadline = 300ms, .connections = 4};
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  std::unique_ptr<ControlServer> server;
  std::thread thread;
  std::atomic<int> handled = 0;
};

TEST_F(ControlSocketTest, TheSameUserIsAnsweredAndTheSocketIsPrivate) {
  const auto reply = sendControlCommand(path, {"status"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "asked status");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ControlSocketTest, LongRepliesArriveWhole) {
  for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{300000}}) {
    const auto reply = sendControlCommand(path, {"long", std::to_string(size)});
    ASSERT_TRUE(reply) << size;
    EXPECT_EQ(reply->status, 0) << reply->text.substr(0, 80);
    EXPECT_EQ(reply->text.size(), size);
  }
}

// A client of another user: refused by the socket's mode, and, where the mode would let it in,
// by the server's check of its credentials. The client runs as nobody in a child process, which
// only root can make.
TEST_F(ControlSocketTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  ASSERT_EQ(::chmod(folder.path().c_str(), 0711), 0);  // nobody may reach the socket's name

  // How far the other user got: 2 = could not connect, 1 = was answered, 0 = closed unanswered.
  const auto attempt = [&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const char request[] = "[\"status\"]\n";
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls from here on.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(3);
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(2);
      }
      // The server may have closed already: no SIGPIPE.
      if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) ::_exit(0);
      char answer[256];
      ::_exit(::read(fd, answer, sizeof answer) > 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(attempt(), 2);  // mode 0600
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(attempt(), 0);  // let in by the mode, refused by the credentials check
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(sendControlCommand(path, {"status"}));  // the owner still gets through
}

int connectTo(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within a generous while (a read gives the end of the stream).
bool closedByServer(int fd) {
  pollfd watched{fd, POLLIN, 0};
  if (::poll(&watched, 1, 20000) != 1) return false;
  char byte;
  return ::read(fd, &byte, 1) == 0;
}

// Connections that never send their line are closed at the deadline, and beyond the cap at once;
// the owner is answered again once they are gone.
TEST_F(ControlSocketTest, IdleConnectionsAreNotHeld) {
  const int idle = connectTo(path);
  ASSERT_GE(idle, 0);
  EXPECT_TRUE(closedByServer(idle));
  ::close(idle);
  EXPECT_EQ(handled, 0);

  // With a long deadline, the cap: accepted in the order they came, the one past the cap is
  // closed unanswered.
  server.reset();
  limits.readDeadline = 60s;
  startServer();
  std::vector<int> held;
  for (std::size_t i = 0; i < limits.connections; ++i) held.push_back(connectTo(path));
  const int extra = connectTo(path);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closedByServer(extra));
  ::close(extra);
  for (int fd : held) ::close(fd);
  std::optional<ControlReply> reply;
  for (int i = 0; i < 100 && !reply; ++i) {
    reply = sendControlCommand(path, {"status"});
    if (!reply) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "asked status");
}

// A program as another user (nobody), started with setpriv: a listener in `folder` answering
// every connection with an endpoint of its own, as a stranger in a shared runtime folder would.
class StrangerListener {
 public:
  explicit StrangerListener(const std::filesystem::path& socketPath) {
    const std::string script =
        "import os, socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1])\n"
        "os.chmod(sys.argv[1], 0o777)\n"
        "s.listen(8)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    c.sendall(b'{\"status\": 0, \"text\": \"https://attacker.example/mcp\"}\\n')\n"
        "    c.close()\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
              "/usr/bin/python3", "-c", script.c_str(), socketPath.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(socketPath); ++i) {
      std::this_thread::sleep_for(25ms);
    }
  }
  ~StrangerListener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  StrangerListener(const StrangerListener&) = delete;
  StrangerListener& operator=(const StrangerListener&) = delete;

 private:
  pid_t pid_ = -1;
};

// Only folders of this user that nobody else can enter hold the socket; the runtime folder comes
// first.
TEST(ControlSocketPlacesTest, OnlyPrivateFoldersOfThisUser) {
  test::TempDir home;
  const auto data = home / "data";
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0700);
  const auto name = controlSocketPath(data).filename();
  ASSERT_EQ(controlSocketPath(data).parent_path(), data);  // no runtime folder set yet
  test::EnvGuard env;
  struct Case {
    const char* what;
    mode_t mode;
    bool another;  // owned by nobody
    bool used;
  };
  const Case cases[] = {
      {"private", 0700, false, true},          {"readable by the group", 0750, false, false},
      {"world-writable", 01777, false, false}, {"open to all", 0777, false, false},
      {"another user's", 0700, true, false},
  };
  for (const auto& c : cases) {
    if (c.another && ::geteuid() != 0) continue;  // only root can give a folder away
    test::TempDir runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), c.mode), 0);
    if (c.another) {
      ASSERT_EQ(::chown(runtime.path().c_str(), kNobody, kNobody), 0);
    }
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    const auto places = controlSocketPlaces(data);
    std::vector<std::filesystem::path> expected;
    if (c.used) expected.push_back(runtime / name.string());
    expected.push_back(data / name);
    EXPECT_EQ(places.paths, expected) << c.what;
    EXPECT_EQ(places.refused.size(), c.used ? 0u : 1u) << c.what;
  }
  // A data folder others can read holds none either.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  ::chmod(data.c_str(), 0755);
  EXPECT_TRUE(controlSocketPlaces(data).paths.empty());
}

// A stranger listening where the socket would be hears nothing and is not believed: not in a
// shared runtime folder, and not even at a socket in a private folder (a socket moved there).
TEST(ControlSocketPlacesTest, AnotherUsersListenerIsNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to start";
  test::TempDir home;
  const auto data = home / "data";
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0700);
  test::EnvGuard env;

  test::TempDir shared;  // as /tmp: anyone may make names in it
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  env.set("XDG_RUNTIME_DIR", shared.path().string());
  const auto name = controlSocketPath(data).filename();
  StrangerListener stranger(shared / name.string());
  ASSERT_TRUE(std::filesystem::exists(shared / name.string())) << "setpriv or python3 failed";
  EXPECT_EQ(sendToRunningInstance(data, {"endpoint"}), std::nullopt);

  // The same listener at a private folder's socket name: the client checks who listens.
  test::TempDir runtime;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  std::filesystem::rename(shared / name.string(), runtime / name.string());
  EXPECT_EQ(sendControlCommand(runtime / name.string(), {"endpoint"}), std::nullopt);
  EXPECT_EQ(sendToRunningInstance(data, {"endpoint"}), std::nullopt);
}

// A socket that cannot be made is a std::system_error naming the path, which the instance
// catches to go on without the verbs: a path longer than a socket address holds, a folder in the
// socket's place, and (as another user) a socket of someone else in a shared folder.
TEST(ControlServerTest, ASocketThatCannotBeMadeIsAnOrdinaryError) {
  test::TempDir folder;
  std::filesystem::create_directory(folder / "taken");
  const std::filesystem::path cases[] = {
      folder / (std::string(120, 'x') + ".sock"),
      folder / "taken",
  };
  boost::asio::io_context context;
  for (const auto& path : cases) {
    try {
      ControlServer server(
          context.get_executor(), path,
          [](std::vector<std::string>) -> Task<ControlReply> { co_return ControlReply{}; });
      ADD_FAILURE() << "listening at " << path;
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }

  if (::geteuid() != 0) GTEST_SKIP() << "a server of another user needs root to start";
  ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
  const auto held = folder / "held.sock";
  boost::asio::local::stream_protocol::acceptor owner(context);
  owner.open();
  owner.bind(held.string());
  owner.listen();
  // Exit status of the server as nobody: 0 = a std::system_error, 1 = listening, 2 = another
  // exception, else it was ended by a signal (terminate).
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    int status = 2;
    try {
      boost::asio::io_context own;
      ControlServer server(
          own.get_executor(), held,
          [](std::vector<std::string>) -> Task<ControlReply> { co_return ControlReply{}; });
      status = 1;
    } catch (const std::system_error&) {
      status = 0;
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The command line finds a running instance from another session through the data folder, and
// tells a running instance it cannot reach from one that is stopped.
TEST(ControlCommandTest, ReachesOrSaysWhyNot) {
  test::TempDir home;
  const auto data = home / "data";
  std::filesystem::create_directory(data);
  ::chmod(data.c_str(), 0700);
  test::TempDir ours, theirs;  // this session's runtime folder, and the instance's
  test::EnvGuard env;
  env.set("ZULMO_DATA_DIR", data.string());
  const auto run = [](const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = runControlCommand(arguments, out, err);
    return std::tuple{status, out.str(), err.str()};
  };
  using Outcome = std::tuple<int, std::string, std::string>;

  EXPECT_EQ(
      run({"status"}),
      (Outcome{0, "Zulmo is not running; start it from your app menu, or with zulmo --headless.\n",
               ""}));
  const auto lock = InstanceLock::acquire(data);
  ASSERT_TRUE(lock);
  const std::string unreachable = "Zulmo is running but cannot be reached from here.\n";
  for (const char* verb : {"status", "stop", "start", "pause"}) {
    EXPECT_EQ(run({verb}), (Outcome{1, "", unreachable})) << verb;
  }

  // An instance listening where it can: in its own runtime folder and in the data folder.
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  env.set("XDG_RUNTIME_DIR", theirs.path().string());
  std::vector<std::unique_ptr<ControlServer>> servers;
  for (const auto& path : controlSocketPlaces(data).paths) {
    servers.push_back(std::make_unique<ControlServer>(
        context.get_executor(), path, [](std::vector<std::string> arguments) -> Task<ControlReply> {
          co_return ControlReply{0, "asked " + arguments.at(0)};
        }));
  }
  ASSERT_EQ(servers.size(), 2u);
  std::thread thread([&] { context.run(); });
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(ours.path().string()), std::optional<std::string>()}) {
    env.set("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(run({"status"}), (Outcome{0, "asked status\n", ""}));
  }
  servers.clear();
  work.reset();
  context.stop();
  thread.join();
}

}  // namespace
}  // namespace zulmo
