#pragma once
// The connection test: one tools/call of mac_uptime to the address apps are given, with the access
// key, within 10 s, turned into a result and a sentence for the user. Never throws.

#include <chrono>
#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/task.h"

namespace zulmo {

struct ConnectionTestResult {
  bool ok = false;
  std::string text;
  bool operator==(const ConnectionTestResult&) const = default;
};

namespace ConnectionTest {

inline constexpr auto kLimit = std::chrono::seconds(10);
inline constexpr const char* kBody =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"mac_uptime","arguments":{}}})";
inline constexpr const char* kBadAddress = "That address does not look right.";
inline constexpr const char* kUnreachable =
    "Could not reach your computer. Check that the server is running, then try again.";
inline constexpr const char* kImproper =
    "Your computer did not answer properly. Try turning the server off and on again.";

// POSTs kBody to `url` (http or https; names under "localhost" are this machine) with the key as
// bearer token. `throughRelay` picks "Your computer answered from the internet." over "Your
// computer answered."; `caFile` is trusted besides the system's certificates for an https address.
Task<ConnectionTestResult> run(boost::asio::any_io_executor executor, std::string url,
                               std::string key, bool throughRelay, std::filesystem::path caFile);

}  // namespace ConnectionTest
}  // namespace zulmo
