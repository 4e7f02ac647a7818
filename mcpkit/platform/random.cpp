#include "mcpkit/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/posix_error.h"

namespace zulmo {

// getrandom rather than OpenSSL: callers run on worker threads, and OpenSSL's per-thread random
// state outlives its own clean-up when such a thread ends at exit.
void secureRandomBytes(std::span<std::byte> bytes) {
  for (std::size_t filled = 0; filled < bytes.size();) {
    const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0)
      throw std::system_error(count < 0 ? lastPosixError() : posixError(EIO), "getrandom");
    filled += static_cast<std::size_t>(count);
  }
}

std::string randomUUID() {
  std::byte bytes[16];
  secureRandomBytes(bytes);
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
  const std::string hex = hexLower(std::string_view(reinterpret_cast<const char*>(bytes), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace zulmo
