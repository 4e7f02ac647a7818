#pragma once

#include <cstdint>
#include <optional>

namespace zulmo {

struct HeadlessOptions {
  std::optional<std::uint16_t> port;  // overrides the serverPort setting
};

// Serves every provider on 127.0.0.1 until SIGINT or SIGTERM. Prints the endpoint and the key
// file's path (never the key). Returns the process exit status; failures print one line.
int runHeadless(const HeadlessOptions& options);

}  // namespace zulmo
