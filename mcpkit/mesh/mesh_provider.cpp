/*
 * Provides the two Nearby Computers tools and passes a call on to a paired computer over HTTP.
 * MeshProvider lists what discovery found alongside the paired computers. For ask_mac it finds the
 * paired computer by name and hands its endpoint, key, tool and arguments to the Forward function.
 * httpForward checks the endpoint against the relay's rule, then sendToolCall posts one
 * tools/call: first in the stateless form and, after a 400, in the plain form, all within one
 * deadline.
 */
#include "mcpkit/mesh/mesh_provider.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/core/tool_args.h"
#include "mcpkit/mesh/peer_address.h"
#include "mcpkit/relay/relay_endpoint.h"
#include "mcpkit/relay/relay_http_client.h"
#include "mcpkit/relay/request_url.h"
#include "mcpkit/server/mcp_service.h"
#include "mcpkit/server/modern_request.h"

namespace zulmo {

MeshProvider::MeshProvider(Discovered discovered, Paired paired, Forward forward)
    : discovered_(std::move(discovered)),
      paired_(std::move(paired)),
      forward_(std::move(forward)) {}

std::vector<ToolDefinition> MeshProvider::tools() const {
  ToolDefinition list;
  list.name = "list_nearby_macs";
  list.description =
      "List other computers running Zulmo found on this network, with each one's name and whether "
      "this computer is paired with it. Only a paired computer can be asked to do anything.";
  list.inputSchema = noArguments();
  list.annotations.readOnlyHint = true;

  ToolDefinition ask;
  ask.name = "ask_mac";
  ask.description =
      "Run a tool on another computer this one is paired with. Give the computer's name, the tool "
      "name, and the tool's arguments. Use list_nearby_macs to see the names.";
  ask.inputSchema = object(
      {{"name", property("string", "The other computer's name, from list_nearby_macs.")},
       {"tool", property("string", "The tool to run on that computer, like \"mac_status\".")},
       {"arguments",
        property("object", "The arguments for that tool. Leave out if it takes none.")}},
      {"name", "tool"});
  return {list, ask};
}

Task<PermissionState> MeshProvider::permissionState() { co_return PermissionState::granted; }

Task<ToolResult> MeshProvider::call(std::string name, JSONObject arguments) {
  if (name == "list_nearby_macs") {
    nlohmann::json list = nlohmann::json::array();
    // Each entry comes from nearbyComputers, given the current discovery results together with the
    // paired list.
    for (const auto& entry : nearbyComputers(discovered_(), paired_())) {
      list.push_back(entry.toJSON());
    }
    co_return jsonResult(list);
  }
  if (name != "ask_mac") co_return unknownTool(name);

  const auto who = trimmedTextArgument(arguments, "name");
  // Both name and tool are required; a missing one fails before the paired list is read.
  if (!who) co_return ToolResult::failure(MeshTexts::kNeedsName);
  const auto tool = trimmedTextArgument(arguments, "tool");
  if (!tool) co_return ToolResult::failure(MeshTexts::kNeedsTool);
  std::optional<PairedPeer> peer;
  for (auto& candidate : paired_()) {
    // The first paired computer that sameName matches is used. Its endpoint and key come from
    // pairing, not from discovery.
    if (sameName(candidate.name, *who)) {
      peer = std::move(candidate);
      break;
    }
  }
  if (!peer) {
    co_return ToolResult::failure("This computer is not paired with \"" + *who +
                                  "\", so it cannot ask it to do anything. " +
                                  MeshTexts::kPairFirst);
  }
  const JSONObject* given = objectArgument(arguments, "arguments");
  // Missing arguments are sent as an empty object.
  JSONObject forwarded = given ? *given : JSONObject{};
  // The task is made outside the co_await: g++ 12 destroys temporaries of a co_await twice.
  auto forwarding = forward_(peer->endpoint, peer->key, *tool, std::move(forwarded));
  co_return co_await std::move(forwarding);
}

namespace {

RelayHTTPRequest post(const RequestURL& target, const std::string& key, std::string body) {
  RelayHTTPRequest request;
  request.method = "POST";
  request.target = target.target;
  // The access key travels as a bearer token; these headers serve both the stateless and the plain
  // attempt.
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Authorization", "Bearer " + key}};
  request.body = std::move(body);
  return request;
}

// A header field's value as the stateless revision carries text that is not plain ASCII.
std::string headerValue(const std::string& text) {
  // Only 0x20 to 0x7E pass as they are: "mac_status" stays, while a name holding a control
  // character or a byte of 0x80 or above goes base64-encoded between "=?base64?" and "?=".
  const bool plain =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return plain ? text : "=?base64?" + base64Encode(text) + "?=";
}

std::string errorText(const std::exception& error) {
  // A system error gives its code's message rather than what().
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return system->code().message();
  }
  return error.what();
}

}  // namespace

Task<ToolResult> httpForward(ForwardOptions options, std::string endpoint, std::string key,
                             std::string tool, JSONObject arguments) {
  // No relay settings means no rule to check the address by, so the call is refused.
  if (!options.relay || !peerAddressAllowed(endpoint, *options.relay)) {
    co_return ToolResult::failure(MeshTexts::kAddressRefused);
  }
  // Made outside the co_await: g++ 12 destroys temporaries of a co_await twice.
  auto sending = sendToolCall(std::move(options), std::move(endpoint), std::move(key),
                              std::move(tool), std::move(arguments));
  co_return co_await std::move(sending);
}

Task<ToolResult> sendToolCall(ForwardOptions options, std::string endpoint, std::string key,
                              std::string tool, JSONObject arguments) {
  auto target = RequestURL::parse(endpoint, options.caFile);
  // An endpoint that does not parse fails before anything is sent.
  if (!target) co_return ToolResult::failure(MeshTexts::kBadAddress);

  // One tools/call and nothing before it: an initialize would rename the other computer's last
  // app. The caller's name travels in the call's own _meta, which only the stateless revision
  // reads; a computer that does not speak it refuses the request (400), and gets the call again
  // without it.
  std::string modern;
  std::string legacy;
  try {
    // The legacy body is dumped before _meta is added to the shared params, so only the modern
    // body carries _meta.
    nlohmann::json params{{"name", tool}, {"arguments", JSONValue(arguments).toJSON()}};
    legacy =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}}
            .dump();
    params["_meta"] = {
        {kMetaProtocolVersion, kModernProtocolVersions[0]},
        {kMetaClientCapabilities, nlohmann::json::object()},
        {kMetaClientInfo,
         {{"name", "Zulmo on " + options.callerName}, {"version", MCPService::serverVersion}}}};
    modern =
        nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}}
            .dump();
  } catch (const std::exception&) {
    // Dumping throws on text that is not valid UTF-8, for instance in a tool name; then no request
    // is sent at all.
    co_return ToolResult::failure(MeshTexts::kCannotBuild);
  }

  // One deadline covers both attempts. With a limit of 10 s and a stateless attempt answering 400
  // after 3 s, the plain one gets about 7 s; remaining() never drops below zero.
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  const auto remaining = [&] {
    return std::max(std::chrono::steady_clock::duration::zero(),
                    deadline - std::chrono::steady_clock::now());
  };
  auto modernRequest = post(*target, key, modern);
  modernRequest.headers.emplace_back("MCP-Protocol-Version",
                                     std::string(kModernProtocolVersions[0]));
  modernRequest.headers.emplace_back("Mcp-Method", "tools/call");
  modernRequest.headers.emplace_back("Mcp-Name", headerValue(tool));
  RelayHTTPResponse response;
  std::string failure;
  // Two passes: the stateless request first, then a null pointer that selects the plain request,
  // built only at that point.
  for (auto* request : {&modernRequest, static_cast<RelayHTTPRequest*>(nullptr)}) {
    auto sent = request ? std::move(*request) : post(*target, key, legacy);
    try {
      auto sending =
          sendRelayHTTP(options.executor, target->endpoint, std::move(sent), remaining());
      response = co_await std::move(sending);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
    // The loop stops after a transport failure or any status but 400. A 400 from the plain request
    // also ends it and is reported below as an error status.
    if (!failure.empty() || response.status != 400) break;
  }
  if (!failure.empty()) co_return ToolResult::failure(MeshTexts::kUnreachable + failure);
  // 401: the other computer did not accept this key.
  if (response.status == 401) co_return ToolResult::failure(MeshTexts::kRefusedKey);
  if (response.status != 200) {
    co_return ToolResult::failure("That computer answered with an error (" +
                                  std::to_string(response.status) + ").");
  }
  // Parsed without exceptions: a body that is not JSON becomes a discarded value, which fails
  // is_object().
  const auto document = nlohmann::json::parse(response.body, nullptr, false);
  if (!document.is_object() || !document.contains("result")) {
    co_return ToolResult::failure(MeshTexts::kImproper);
  }
  try {
    // Strict dumping throws on invalid UTF-8 in the result, which is then reported as an improper
    // answer.
    co_return ToolResult::text(
        document["result"].dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const std::exception&) {
    co_return ToolResult::failure(MeshTexts::kImproper);
  }
}

}  // namespace zulmo
