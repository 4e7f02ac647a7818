/*
 * Converts grants.json text to a GrantFile and back, and reads and writes that file for
 * GrantStore. decodeGrantFile parses the JSON and passes each entry to decodeClient or
 * decodeGrant, which uses decodeSession. Only entries these accept are kept, and the first of any
 * duplicates wins. The text, time and texts readers treat a missing field and a field of the wrong
 * type the same way, as absent. encodeGrantFile writes the same key names the decoders read, and
 * GrantStore::save puts concurrent writers in order through mutex_ and written_.
 */
#include "mcpkit/oauth/grant_store.h"

#include <nlohmann/json.hpp>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/core/tool.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

// A stored hash must be exactly 64 lower-case hex characters; an upper-case digit or a shorter
// string fails, and the entry holding it is dropped.
bool isHash(const std::string& text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A missing key and a value of the wrong type both give nothing, so {"name": 5} reads as no name.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<TimePoint> time(const nlohmann::json& object, const char* key) {
  const auto value = text(object, key);
  return value ? parseISO8601(*value) : std::nullopt;
}

// Items that are not strings are skipped one at a time instead of failing the whole list: ["a", 1,
// "b"] gives {"a", "b"}.
std::vector<std::string> texts(const nlohmann::json& object, const char* key) {
  std::vector<std::string> out;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return out;
  for (const auto& item : *found) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A client is kept only with a non-empty clientId, a readable registered time, at least one
// redirect URI and one of the three auth methods. A missing authMethod means "none", and a missing
// name means an empty one.
std::optional<RegisteredClient> decodeClient(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  RegisteredClient client;
  auto id = text(item, "clientId");
  auto registered = time(item, "registered");
  if (!id || id->empty() || !registered) return std::nullopt;
  client.clientId = std::move(*id);
  client.registered = *registered;
  client.name = text(item, "name").value_or("");
  client.redirectURIs = texts(item, "redirectUris");
  if (client.redirectURIs.empty()) return std::nullopt;
  client.authMethod = text(item, "authMethod").value_or("none");
  if (client.authMethod != "none" && client.authMethod != "client_secret_post" &&
      client.authMethod != "client_secret_basic") {
    return std::nullopt;
  }
  client.secretHash = text(item, "secretHash");
  if (client.secretHash && !isHash(*client.secretHash)) return std::nullopt;
  // The secret hash must be present exactly when the method needs a secret: client_secret_basic
  // without secretHash drops the client, and so does none with one.
  if ((client.authMethod != "none") != client.secretHash.has_value()) return std::nullopt;
  const auto used = item.find("used");
  // Anything but a JSON true reads as false, including a missing key or the string "true".
  client.used = used != item.end() && used->is_boolean() && used->get<bool>();
  return client;
}

std::optional<TokenSession> decodeSession(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  TokenSession session;
  auto access = text(item, "accessHash");
  auto refresh = text(item, "refreshHash");
  auto expires = time(item, "accessExpires");
  auto used = time(item, "refreshUsed");
  auto resource = text(item, "resource");
  if (!access || !refresh || !expires || !used || !resource || !isHash(*access) ||
      !isHash(*refresh)) {
    return std::nullopt;
  }
  session.resource = std::move(*resource);
  session.accessHash = std::move(*access);
  session.refreshHash = std::move(*refresh);
  session.accessExpires = *expires;
  session.refreshUsed = *used;
  // Bad rotated entries are skipped, and entries past kMaxRotatedPerSession (16) are ignored, so a
  // file listing 20 keeps its first 16.
  for (auto& hash : texts(item, "rotated")) {
    if (isHash(hash) && session.rotated.size() < GrantStore::kMaxRotatedPerSession) {
      session.rotated.push_back(std::move(hash));
    }
  }
  return session;
}

// A grant needs a non-empty app, a non-empty clientId and a readable created time; lastUsed falls
// back to created. Sessions that fail decodeSession are dropped one by one, and a grant left with
// no sessions is still kept.
std::optional<Grant> decodeGrant(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  Grant grant;
  auto app = text(item, "app");
  auto clientId = text(item, "clientId");
  auto created = time(item, "created");
  if (!app || app->empty() || !clientId || clientId->empty() || !created) return std::nullopt;
  grant.app = std::move(*app);
  grant.clientId = std::move(*clientId);
  grant.created = *created;
  grant.lastUsed = time(item, "lastUsed").value_or(*created);
  grant.redirectHost = text(item, "redirectHost").value_or("");
  if (const auto sessions = item.find("sessions"); sessions != item.end() && sessions->is_array()) {
    for (const auto& entry : *sessions) {
      if (auto session = decodeSession(entry)) grant.sessions.push_back(std::move(*session));
    }
  }
  return grant;
}

}  // namespace

std::string encodeGrantFile(const GrantFile& file) {
  nlohmann::json clients = nlohmann::json::array();
  for (const auto& client : file.clients) {
    nlohmann::json item = {{"clientId", client.clientId},
                           {"name", client.name},
                           {"redirectUris", client.redirectURIs},
                           {"authMethod", client.authMethod},
                           {"registered", iso8601(client.registered)},
                           {"used", client.used}};
    // secretHash is written only when present, which matches decodeClient's rule that only methods
    // other than none carry one.
    if (client.secretHash) item["secretHash"] = *client.secretHash;
    clients.push_back(std::move(item));
  }
  nlohmann::json grants = nlohmann::json::array();
  for (const auto& grant : file.grants) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& session : grant.sessions) {
      sessions.push_back({{"accessHash", session.accessHash},
                          {"accessExpires", iso8601(session.accessExpires)},
                          {"refreshHash", session.refreshHash},
                          {"refreshUsed", iso8601(session.refreshUsed)},
                          {"rotated", session.rotated},
                          {"resource", session.resource}});
    }
    grants.push_back({{"app", grant.app},
                      {"clientId", grant.clientId},
                      {"redirectHost", grant.redirectHost},
                      {"created", iso8601(grant.created)},
                      {"lastUsed", iso8601(grant.lastUsed)},
                      {"sessions", std::move(sessions)}});
  }
  return dumpJSON(nlohmann::json{{"clients", std::move(clients)}, {"grants", std::move(grants)}});
}

// A parse failure, or a top-level value that is not an object, gives an empty GrantFile. A clients
// or grants list that is missing or not an array gives that list empty.
GrantFile decodeGrantFile(std::string_view text) {
  GrantFile file;
  const auto document = parseJSON(text);
  if (!document || !document->is_object()) return file;
  if (const auto clients = document->find("clients");
      clients != document->end() && clients->is_array()) {
    for (const auto& item : *clients) {
      auto client = decodeClient(item);
      if (!client) continue;
      const bool duplicate = std::ranges::any_of(
          file.clients, [&](const auto& c) { return c.clientId == client->clientId; });
      if (!duplicate) file.clients.push_back(std::move(*client));
    }
  }
  if (const auto grants = document->find("grants");
      grants != document->end() && grants->is_array()) {
    for (const auto& item : *grants) {
      auto grant = decodeGrant(item);
      if (!grant) continue;
      // One grant per app: a second one of the same name or client is not kept.
      const bool duplicate = std::ranges::any_of(file.grants, [&](const auto& g) {
        return g.app == grant->app || g.clientId == grant->clientId;
      });
      if (!duplicate) file.grants.push_back(std::move(*grant));
    }
  }
  return file;
}

GrantStore::GrantStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path GrantStore::defaultURL() { return AppPaths::fromEnvironment().grants(); }

GrantFile GrantStore::load() const {
  // When readRegularFile gives nothing, the store loads as empty instead of failing.
  const auto bytes = readRegularFile(file_, kMaxStoreFileBytes);
  if (!bytes) return {};
  return decodeGrantFile(*bytes);
}

std::error_code GrantStore::save(const GrantFile& contents, std::uint64_t generation) {
  // The encoding is done before the lock is taken, so the lock covers only the generation check
  // and the write.
  const std::string bytes = encodeGrantFile(contents);
  std::lock_guard lock(mutex_);
  // A snapshot older than the last one written is skipped and reported as success; an equal
  // generation is written again. written_ moves forward only after a successful write, so a failed
  // save of generation 7 can be retried with 7.
  if (generation < written_) return {};
  if (auto error = createDirectories(file_.parent_path())) return error;
  auto error = writeFileAtomically(
      file_, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!error) written_ = generation;
  return error;
}

}  // namespace zulmo
