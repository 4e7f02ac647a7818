#include "app/control_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/temp_dir.h"

namespace zulmo {
namespace {

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ControlServer>(
        context.get_executor(), path,
        [this](std::vector<std::string> arguments) -> Task<ControlReply> {
          ++handled;
          // "long N": a reply of N bytes, as a long list of apps gives.
          if (arguments.at(0) == "long") {
            co_return ControlReply{0, std::string(std::stoul(arguments.at(1)), 'a')};
          }
          co_return ControlReply{0, "asked " + arguments.at(0)};
        });
    thread = std::thread([this] { context.run(); });
  }
  void TearDown() override {
    server.reset();
    work.reset();
    context.stop();
    thread.join();
  }

  test::TempDir folder;
  std::filesystem::path path = folder / "control.sock";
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
  constexpr uid_t kNobody = 65534;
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

}  // namespace
}  // namespace zulmo
