#pragma once
// A loopback TCP port a test holds so that nothing else gets it: bound, and listening when asked
// (a server that wants it finds it in use); bound only, connecting to it is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "mcpkit/platform/unique_fd.h"

namespace zulmo::test {

class HeldPort {
 public:
  explicit HeldPort(bool listening) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    socklen_t length = sizeof address;
    if (socket_.get() < 0 || ::bind(socket_.get(), generic, sizeof address) != 0 ||
        (listening && ::listen(socket_.get(), 1) != 0) ||
        ::getsockname(socket_.get(), generic, &length) != 0) {
      throw std::runtime_error("cannot hold a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace zulmo::test
