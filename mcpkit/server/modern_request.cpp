/*
 * Checks a modern request's HTTP headers against its JSON-RPC body. readRequestMeta picks the
 * _meta fields out of params as pointers into it, and isModernRequest uses them to decide the
 * revision. validateModernRequest then compares MCP-Protocol-Version, Mcp-Method and Mcp-Name with
 * the body and returns the first 400 refusal, or nothing. An Mcp-Name value is either plain
 * printable text or base64 between kPrefix and kSuffix, which decodeHeaderValue unwraps.
 */
#include "mcpkit/server/modern_request.h"

#include <algorithm>

#include "mcpkit/core/encoding.h"
#include "mcpkit/server/request_validation.h"

namespace zulmo {
namespace {

// Every refusal built here is an HTTP 400 that carries the message's id.
HTTPResponse refusal(const JSONRPCMessage& message, ProtocolError error, std::string_view detail) {
  return jsonRPCErrorResponse(
      400, message.id,
      {{"code", static_cast<int>(error)}, {"message", protocolErrorMessage(error, detail)}});
}

HTTPResponse mismatch(const JSONRPCMessage& message, std::string_view header,
                      std::string_view headerValue, std::string_view bodyValue) {
  return refusal(message, ProtocolError::headerMismatch,
                 std::string(header) + " header value '" + std::string(headerValue) +
                     "' does not match body value '" + std::string(bodyValue) + "'");
}

// Which body field Mcp-Name mirrors for a method, if any.
std::string_view nameField(std::string_view method) {
  // Other methods mirror no body field, so Mcp-Name is not checked for them.
  if (method == "tools/call" || method == "prompts/get") return "name";
  if (method == "resources/read") return "uri";
  return {};
}

constexpr std::string_view kPrefix = "=?base64?";
constexpr std::string_view kSuffix = "?=";

bool isEncodedHeaderValue(std::string_view value) {
  // A value that is exactly kPrefix followed by kSuffix counts as encoded, with an empty payload.
  return value.size() >= kPrefix.size() + kSuffix.size() && value.starts_with(kPrefix) &&
         value.ends_with(kSuffix);
}

bool isPlainHeaderText(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only tab and 0x20–0x7E pass. Any byte above 0x7E, such as part of a UTF-8 character, has to
    // be sent in the encoded form.
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

RequestMeta readRequestMeta(const nlohmann::json& params) {
  RequestMeta fields;
  if (!params.is_object()) return fields;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return fields;
  // These pointers point into params and stay valid only while params lives unchanged.
  fields.meta = &*meta;
  for (auto it = meta->begin(); it != meta->end(); ++it) {
    const std::string& key = it.key();
    if (key == kMetaProtocolVersion) {
      fields.protocolVersion = &*it;
    } else if (key == kMetaClientInfo) {
      fields.clientInfo = &*it;
    } else if (key == kMetaClientCapabilities) {
      fields.clientCapabilities = &*it;
    }
  }
  return fields;
}

bool isModernRequest(std::string_view method, const RequestMeta& meta) {
  // server/discover is modern whatever its _meta holds.
  if (method == "server/discover") return true;
  const auto* version = meta.protocolVersion;
  if (!version) return false;
  // A version that is not a string counts as modern, so the modern checks refuse it.
  if (!version->is_string()) return true;
  const auto& text = version->get_ref<const std::string&>();
  // Any string outside the legacy list is modern, unknown versions included; validateModernRequest
  // then answers those with unsupportedProtocolVersion.
  return std::ranges::none_of(kSupportedProtocolVersions,
                              [&](std::string_view legacy) { return legacy == text; });
}

std::optional<std::string> decodeHeaderValue(std::string_view value) {
  if (isEncodedHeaderValue(value)) {
    auto decoded =
        base64Decode(value.substr(kPrefix.size(), value.size() - kPrefix.size() - kSuffix.size()));
    // Invalid base64, or bytes that are not valid UTF-8, make the whole value invalid.
    if (!decoded || !isValidUTF8(*decoded)) return std::nullopt;
    return decoded;
  }
  if (!isPlainHeaderText(value)) return std::nullopt;
  return std::string(value);
}

std::optional<HTTPResponse> validateModernRequest(const EndpointHeaders& headers,
                                                  const JSONRPCMessage& message,
                                                  const RequestMeta& meta) {
  const auto* versionHeader = headers.protocolVersion;
  if (!versionHeader) {
    return refusal(message, ProtocolError::headerMismatch,
                   "the MCP-Protocol-Version header is missing");
  }

  // The body checks come before the comparisons, so a request missing _meta is refused as
  // invalidParams.
  if (!meta.meta) return refusal(message, ProtocolError::invalidParams, "params._meta is missing");
  const auto* version = meta.protocolVersion;
  if (!version || !version->is_string()) {
    return refusal(message, ProtocolError::invalidParams,
                   "_meta has no " + std::string(kMetaProtocolVersion));
  }
  const auto* capabilities = meta.clientCapabilities;
  if (!capabilities || !capabilities->is_object()) {
    return refusal(message, ProtocolError::invalidParams,
                   "_meta has no " + std::string(kMetaClientCapabilities));
  }

  const auto& requested = version->get_ref<const std::string&>();
  // The header is trimmed but the body value is not, so a body version with surrounding spaces
  // never matches.
  if (trim(*versionHeader) != requested) {
    return mismatch(message, "MCP-Protocol-Version", trim(*versionHeader), requested);
  }
  if (std::ranges::none_of(kModernProtocolVersions,
                           [&](std::string_view v) { return v == requested; })) {
    auto supported = nlohmann::json::array();
    for (auto v : kModernProtocolVersions) supported.push_back(v);
    return jsonRPCErrorResponse(
        400, message.id,
        {{"code", static_cast<int>(ProtocolError::unsupportedProtocolVersion)},
         {"message", protocolErrorMessage(ProtocolError::unsupportedProtocolVersion, "")},
         {"data", {{"supported", std::move(supported)}, {"requested", requested}}}});
  }

  const auto* methodHeader = headers.method;
  if (!methodHeader) {
    return refusal(message, ProtocolError::headerMismatch, "the Mcp-Method header is missing");
  }
  if (trim(*methodHeader) != message.method) {
    return mismatch(message, "Mcp-Method", trim(*methodHeader), message.method);
  }

  if (const auto field = nameField(message.method); !field.empty()) {
    // Read in place: a plain header equal to the body, the common case, copies nothing.
    const std::string* bodyValue = nullptr;
    if (message.params.is_object()) {
      const auto it = message.params.find(field);
      if (it != message.params.end() && it->is_string())
        bodyValue = &it->get_ref<const std::string&>();
    }
    const auto* nameHeader = headers.name;
    if (!nameHeader) {
      // A missing header is refused only if the body has the field as a string. If neither is
      // present, the check passes.
      if (bodyValue) {
        return refusal(message, ProtocolError::headerMismatch, "the Mcp-Name header is missing");
      }
    } else {
      const std::string_view sent = trim(*nameHeader);
      // Fast path: a plain header that equals the body is accepted without decoding or copying
      // anything.
      if (!(bodyValue && sent == *bodyValue && !isEncodedHeaderValue(sent) &&
            isPlainHeaderText(sent))) {
        const auto headerValue = decodeHeaderValue(sent);
        if (!headerValue) {
          return refusal(message, ProtocolError::headerMismatch,
                         "the Mcp-Name header value is not valid");
        }
        // A valid header sent for a body without the field is a mismatch against an empty body
        // value.
        if (!bodyValue || *headerValue != *bodyValue) {
          return mismatch(message, "Mcp-Name", *headerValue, bodyValue ? *bodyValue : "");
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace zulmo
