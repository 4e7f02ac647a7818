#pragma once
// MeshProvider ("mesh"): list_nearby_macs lists the computers found on this network and the ones
// this computer is paired with; ask_mac runs a tool on a paired computer through its MCP endpoint
// with its access key and returns that computer's whole tool result as JSON text. The other
// computer handles the call like any other, so its own pause, turned-off tools and activity record
// apply there. Keeps no state: every call reads the two lists afresh.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/core/tool_provider.h"
#include "mcpkit/mesh/nearby.h"
#include "mcpkit/relay/relay_endpoint.h"

namespace zulmo {

namespace MeshTexts {
inline constexpr const char* kNeedsName =
    "ask_mac needs a \"name\": which computer to ask. Call list_nearby_macs to see the names.";
inline constexpr const char* kNeedsTool =
    "ask_mac needs a \"tool\": which tool to run on that computer.";
// "This computer is not paired with \"{name}\", so it cannot ask it to do anything. " + kPairFirst
inline constexpr const char* kPairFirst =
    "Pair with it first in Zulmo Settings under Nearby Computers, using that computer's access "
    "key.";
inline constexpr const char* kBadAddress = "That computer's address does not look right.";
inline constexpr const char* kAddressRefused =
    "That computer is paired at an address Zulmo does not send keys to (only public addresses of "
    "this computer's relay, over https). Pair with it again using its pairing code.";
inline constexpr const char* kCannotBuild = "Could not build the request for that computer.";
inline constexpr const char* kUnreachable = "Could not reach that computer: ";
inline constexpr const char* kRefusedKey =
    "That computer refused the key. Pair with it again using its current access key.";
// "That computer answered with an error ({status})."
inline constexpr const char* kImproper = "That computer did not answer properly.";
}  // namespace MeshTexts

class MeshProvider : public ToolProvider {
 public:
  using Discovered = std::function<std::vector<DiscoveredPeer>()>;
  using Paired = std::function<std::vector<PairedPeer>()>;
  using Forward = std::function<Task<ToolResult>(std::string endpoint, std::string key,
                                                 std::string tool, JSONObject arguments)>;

  // The name other computers see this one by; empty takes the computer's own (computerName()).
  static inline const SettingKey<std::string> nameKey{"meshName", std::string()};

  MeshProvider(Discovered discovered, Paired paired, Forward forward);

  std::string name() const override { return "mesh"; }
  std::vector<ToolDefinition> tools() const override;
  Task<ToolResult> call(std::string name, JSONObject arguments) override;
  Task<PermissionState> permissionState() override;

 private:
  Discovered discovered_;
  Paired paired_;
  Forward forward_;
};

// How a call to the other computer is made.
struct ForwardOptions {
  boost::asio::any_io_executor executor;
  // This computer's name, given to the other one as the calling app's name ("Zulmo on {name}"),
  // so that its activity record says where the call came from.
  std::string callerName;
  // A PEM file trusted besides the system's certificates (a private relay); empty for none.
  std::filesystem::path caFile;
  // The relay this computer uses: the only addresses a key is sent to are its public ones
  // (peerAddressAllowed). None: nothing is sent.
  std::optional<RelayEndpoint> relay;
  std::chrono::steady_clock::duration limit = std::chrono::seconds(30);
};

// Sends the call to a paired computer when `endpoint` is one of the relay's public addresses
// (peerAddressAllowed); kAddressRefused otherwise, and nothing is sent, so a key goes nowhere an
// announcement on the network or a hand-edited peers.json could point it.
Task<ToolResult> httpForward(ForwardOptions options, std::string endpoint, std::string key,
                             std::string tool, JSONObject arguments);

// The request itself, to whatever `endpoint` says: POSTs one tools/call with the key as bearer
// token, within the limit, and no initialize before it. The caller's name travels in the call's
// 2026-07-28 `_meta` (and its header fields); a computer that refuses that revision (400) gets the
// plain call once more, without them. https anywhere, plain http only to this machine; a redirect
// is an error status, never followed; an answer larger than the HTTP client's cap is a failure.
Task<ToolResult> sendToolCall(ForwardOptions options, std::string endpoint, std::string key,
                              std::string tool, JSONObject arguments);

}  // namespace zulmo
