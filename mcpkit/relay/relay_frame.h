#pragma once
// The relay tunnel's frames: WebSocket text messages holding one JSON object each. Pure: no I/O.
//
// Request frame (relay to Zulmo): {"id": string, "method"?: string, "headers"?: {string: string},
// "body"?: string, "path"?: string}. Reply frame (Zulmo to relay), keys in this order, compact:
// {"id": string, "status": number, "headers": {string: string}, "body": string}.
// docs/formats/relay-frames.md describes both.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mcpkit/server/http_message.h"

namespace zulmo {

// Request header fields never passed on from a tunnelled request (compared in lower case).
inline constexpr std::array<std::string_view, 4> kRelayDroppedHeaders = {
    "host", "origin", "content-length", "connection"};

// The tunnel owner's word to the relay, sent when the tunnel opens: it reads request frames'
// "path", so the relay may send it more than /mcp.
inline constexpr std::string_view kRelayFeaturesHeader = "X-Relay-Features";
inline constexpr std::string_view kRelayFeatures = "path";

struct RelayRequestFrame {
  std::string id;
  HTTPRequest request;
};

// The request a frame asks for, or nothing when the text is not a JSON object with a string "id"
// (such frames are ignored without an answer). A method that is absent or no string is "POST"; a
// "headers" value that is not an object of strings gives no header fields at all; an absent,
// non-string or empty body gives no body. An absent "path" is "/mcp"; a string is the path and
// query, split as the listener splits a request target; any other value is the path "" (no endpoint
// has it, so the request is answered as not found rather than served as /mcp).
std::optional<RelayRequestFrame> parseRelayRequestFrame(std::string_view text);

// The status a reply frame carries: 200 for a response with or without data (a stream too), 202
// for an accepted message, the error's own code for an error.
int relayReplyStatus(const HTTPResponse& response);

// The reply frame for the request `id`; the body is read as UTF-8 with invalid sequences replaced.
std::string relayReplyFrame(std::string_view id, const HTTPResponse& response);

}  // namespace zulmo
