/*
 * Decides where a paired computer's key may be sent, and packs a computer's name, address and key
 * into a pairing code and back. decodePairingCode reuses acceptableName and pastedKey, so a code
 * only yields values that the nearby list and a pasted key would also accept.
 */
#include "mcpkit/mesh/peer_address.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mcpkit/core/encoding.h"
#include "mcpkit/mesh/nearby.h"

namespace zulmo {
namespace {

constexpr std::size_t kMaxKeyBytes = 4096;
constexpr std::size_t kMaxCodeBytes = 16384;

// One DNS label as the relay hands out names: lower-case letters, digits and inner hyphens.
bool relayLabel(std::string_view label) {
  // Upper-case letters fail here, so a label must already be in the relay's lower-case form.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

bool peerAddressAllowed(std::string_view url, const RelayEndpoint& relay) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || relay.domain.empty()) return false;
  const auto rest = url.substr(kScheme.size());
  // The label is everything between the scheme and the first dot. The rest is not parsed here, but
  // it must match exactly below.
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const auto label = rest.substr(0, dot);
  if (!relayLabel(label)) return false;
  // Exactly the address the relay gives that name: its domain, its port, its path.
  RelayEndpoint secure = relay;
  secure.tls = true;
  if (!relay.tls) return false;
  // The whole string is compared with publicURL, so any difference in host, port or path fails.
  // With label "studio", only the relay's own https address for that name passes.
  return secure.publicURL(label) == url;
}

std::string encodePairingCode(const PairingCode& code) {
  const nlohmann::json document{
      {"name", code.name}, {"endpoint", code.endpoint}, {"key", code.key}};
  return std::string(kPairingCodePrefix) +
         base64Encode(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<PairingCode> decodePairingCode(std::string_view text) {
  text = trim(text, kWhitespaceAndNewlines);
  if (text.size() > kMaxCodeBytes || !text.starts_with(kPairingCodePrefix)) return std::nullopt;
  const auto bytes = base64Decode(text.substr(kPairingCodePrefix.size()));
  if (!bytes) return std::nullopt;
  const auto document = nlohmann::json::parse(*bytes, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto field = [&](const char* name) -> std::optional<std::string> {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto name = field("name");
  auto endpoint = field("endpoint");
  auto key = field("key");
  if (!name || !endpoint || !key || !acceptableName(*name) || endpoint->empty()) {
    return std::nullopt;
  }
  auto pasted = pastedKey(*key);
  // The key must already be in its trimmed, checked form, so a code whose key carries surrounding
  // spaces is refused rather than cleaned.
  if (!pasted || *pasted != *key) return std::nullopt;
  return PairingCode{std::move(*name), std::move(*endpoint), std::move(*pasted)};
}

std::optional<std::string> pastedKey(std::string_view text) {
  text = trimWhiteSpace(trim(text, kWhitespaceAndNewlines));
  if (text.empty() || text.size() > kMaxKeyBytes) return std::nullopt;
  for (const unsigned char c : text) {
    // Every byte at or below space, and DEL, is refused here. Bytes from 0x80 up pass and are left
    // to the UTF-8 check.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!isValidUTF8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace zulmo
