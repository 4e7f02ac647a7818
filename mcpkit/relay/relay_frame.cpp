/*
 * Turns a relay request frame's JSON into an HTTPRequest, and an HTTPResponse into a reply frame.
 * Parsing is lenient field by field but refuses any frame without a string "id". Header names in
 * kRelayDroppedHeaders never reach the request, and the reply's status comes from
 * relayReplyStatus.
 */
#include "mcpkit/relay/relay_frame.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/server/http_request_parser.h"

namespace zulmo {
namespace {

// The comparison ignores case, so "Host" and "HOST" are dropped just like "host".
bool dropped(std::string_view name) {
  return std::any_of(kRelayDroppedHeaders.begin(), kRelayDroppedHeaders.end(),
                     [name](std::string_view d) { return equalsIgnoringCase(name, d); });
}

}  // namespace

std::optional<RelayRequestFrame> parseRelayRequestFrame(std::string_view text) {
  auto document = parseJSON(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto id = document->find("id");
  if (id == document->end() || !id->is_string()) return std::nullopt;

  RelayRequestFrame frame;
  frame.id = id->get<std::string>();
  const auto method = document->find("method");
  frame.request.method =
      method != document->end() && method->is_string() ? method->get<std::string>() : "POST";
  const auto headers = document->find("headers");
  // A single non-string value, as in {"a": "1", "b": 2}, discards every header, not just "b".
  if (headers != document->end() && headers->is_object() &&
      std::all_of(headers->begin(), headers->end(),
                  [](const nlohmann::json& value) { return value.is_string(); })) {
    for (const auto& [name, value] : headers->items()) {
      if (!dropped(name)) frame.request.headers.set(name, value.get<std::string>());
    }
  }
  const auto body = document->find("body");
  // An empty string leaves the body unset, the same as having no "body" key.
  if (body != document->end() && body->is_string() &&
      !body->get_ref<const std::string&>().empty()) {
    frame.request.body = body->get<std::string>();
  }
  const auto path = document->find("path");
  if (path == document->end()) {
    frame.request.path = "/mcp";
  } else if (!path->is_string()) {
    frame.request.path = "";
  } else {
    splitRequestTarget(path->get_ref<const std::string&>(), frame.request);
  }
  return frame;
}

int relayReplyStatus(const HTTPResponse& response) {
  switch (response.kind) {
    case HTTPResponse::Kind::accepted:
      return 202;
    case HTTPResponse::Kind::ok:
    case HTTPResponse::Kind::data:
    case HTTPResponse::Kind::stream:
      return 200;
    case HTTPResponse::Kind::error:
      return response.status;
  }
  // Reached only for a kind outside the enumerators listed above.
  return response.status;
}

std::string relayReplyFrame(std::string_view id, const HTTPResponse& response) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  // A name repeated in response.headers keeps the last value assigned to it.
  for (const auto& [name, value] : response.headers) headers[name] = value;
  nlohmann::ordered_json frame = nlohmann::ordered_json::object();
  frame["id"] = std::string(id);
  frame["status"] = relayReplyStatus(response);
  frame["headers"] = std::move(headers);
  frame["body"] = response.body.value_or("");
  // The output is compact (indent -1) and keeps non-ASCII as UTF-8; invalid byte sequences are
  // replaced rather than making dump throw.
  return frame.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zulmo
