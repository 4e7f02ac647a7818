#pragma once
// LoopbackURL: the address of a local model server, accepted only when it names this machine,
// so that no question ever leaves it.
//
// Accepted: "http://" with "localhost", an IPv4 address in 127.0.0.0/8 or "[::1]", an optional
// port (80 by default) and an optional path; no user name, query or fragment. No name is looked
// up: "localhost" means 127.0.0.1, then ::1. The OpenAI-style API lives under "/v1": a path that
// ends in "/chat/completions" is cut back, and "/v1" is added when the path does not end in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zulmo {

struct LoopbackURL {
  std::vector<std::string> addresses;  // IP literals to try in order
  std::uint16_t port = 80;
  std::string host;      // for the Host header: "127.0.0.1:8080", "[::1]:11434"
  std::string basePath;  // "/v1", "/api/v1"

  // The address, or nothing; then `refusal`, when given, says why as a clause ("it does not
  // start with http://").
  static std::optional<LoopbackURL> parse(std::string_view text, std::string* refusal = nullptr);
};

}  // namespace zulmo
