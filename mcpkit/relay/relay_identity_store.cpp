/*
 * Reads, writes and obtains the relay identity. decodeRelayIdentity and encodeRelayIdentity map
 * between RelayIdentity and its JSON form. load decodes relay.json after a size-capped read of a
 * regular file, save writes the encoded form through a StoreEnv, and registerAt decodes the
 * relay's answer the same way a stored file is decoded.
 */
#include "mcpkit/relay/relay_identity_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/posix_error.h"
#include "mcpkit/relay/relay_http_client.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

// relay.json holds a name and a 64-digit secret: anything near this size is not one.
constexpr std::size_t kMaxIdentityFileBytes = std::size_t{64} * 1024;

}  // namespace

bool isRelayName(std::string_view name) {
  // Only lower case is accepted: "my-mac-2" passes, while "My-Mac" and an empty name fail. Leading
  // and trailing hyphens are not checked.
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string RelayIdentity::publicURL(const RelayEndpoint& endpoint) const {
  return endpoint.publicURL(name);
}

std::optional<RelayIdentity> decodeRelayIdentity(std::string_view text) {
  const auto document = parseJSON(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto name = document->find("name");
  const auto secret = document->find("secret");
  if (name == document->end() || !name->is_string() || secret == document->end() ||
      !secret->is_string()) {
    return std::nullopt;
  }
  // enabled starts as true, so a file without that key keeps the address on. The secret's content
  // is not checked.
  RelayIdentity identity{name->get<std::string>(), secret->get<std::string>(), true};
  // The name becomes part of the public address: one DNS label, nothing that could end the host.
  if (!isRelayName(identity.name)) return std::nullopt;
  // A null value counts as absent; a string such as "false" rejects the whole identity instead of
  // reading as false.
  if (const auto enabled = document->find("enabled");
      enabled != document->end() && !enabled->is_null()) {
    if (!enabled->is_boolean()) return std::nullopt;
    identity.enabled = enabled->get<bool>();
  }
  return identity;
}

std::string encodeRelayIdentity(const RelayIdentity& identity) {
  const nlohmann::json document = {
      {"name", identity.name}, {"secret", identity.secret}, {"enabled", identity.enabled}};
  return document.dump();
}

namespace RelayIdentityStore {

std::filesystem::path url() { return AppPaths::fromEnvironment().relayIdentity(); }

std::optional<RelayIdentity> load(const std::filesystem::path& from) {
  const auto text = readRegularFile(from, kMaxIdentityFileBytes);
  // A missing, oversized or unreadable file all end here as nothing, with no error to tell them
  // apart.
  if (!text) return std::nullopt;
  return decodeRelayIdentity(*text);
}

std::error_code save(const RelayIdentity& identity, const std::filesystem::path& to,
                     const StoreEnv* env) {
  // Created 0600 before the rename, so the secret is never readable by others, even briefly.
  return (env ? *env : *StoreEnv::plain()).write(to, encodeRelayIdentity(identity));
}

Task<RelayIdentity> registerAt(boost::asio::any_io_executor executor, RelayEndpoint endpoint) {
  RelayHTTPRequest request;
  request.method = "POST";
  request.target = "/register";
  const auto response =
      co_await sendRelayHTTP(executor, std::move(endpoint), std::move(request), kRegisterLimit);
  // The status is not checked: any answer whose body decodes is accepted, and an error page fails
  // only because it holds no identity.
  auto identity = decodeRelayIdentity(response.body);
  if (!identity) {
    throw std::runtime_error("The relay's answer (HTTP " + std::to_string(response.status) +
                             ") holds no name and secret.");
  }
  co_return *identity;
}

}  // namespace RelayIdentityStore
}  // namespace zulmo
