#pragma once
// GrantStore: grants.json in the data folder, the OAuth side's lasting state (docs/formats/
// grants.md): the clients that registered (so an app keeps its client_id across restarts) and one
// grant per connected app. Tokens and client secrets are kept only as SHA-256 hashes.
//
// Read like every store's file: a regular file of at most kMaxStoreFileBytes, never through a
// symlink or from a FIFO; a file that is missing, unreadable or not the layout below loads as
// empty, and entries that are not usable are dropped. Written whole and atomically, mode 0600.
//
// Thread-safety: save() may be called from any thread; writes never overlap, and a snapshot older
// than one already written is skipped, so the file never goes back in time.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcpkit/core/time_format.h"

namespace zulmo {

struct RegisteredClient {
  std::string clientId;
  std::string name;
  std::vector<std::string> redirectURIs;
  std::string authMethod = "none";  // none, client_secret_post, client_secret_basic
  std::optional<std::string> secretHash;
  TimePoint registered;
  bool used = false;  // an approval was asked for it; unused ones go after a day
  bool operator==(const RegisteredClient&) const = default;
};

// One device's tokens under a grant: the current access and refresh tokens, and the refresh
// tokens it replaced (a replaced one used again ends the grant).
struct TokenSession {
  std::string accessHash;
  TimePoint accessExpires;
  std::string refreshHash;
  TimePoint refreshUsed;  // the refresh token lasts 30 days from here
  std::vector<std::string> rotated;
  std::string resource;  // the endpoint its access tokens are valid for
  bool operator==(const TokenSession&) const = default;
};

struct Grant {
  std::string app;
  std::string clientId;
  std::string redirectHost;
  TimePoint created;
  TimePoint lastUsed;
  std::vector<TokenSession> sessions;
  bool operator==(const Grant&) const = default;
};

struct GrantFile {
  std::vector<RegisteredClient> clients;
  std::vector<Grant> grants;
  bool operator==(const GrantFile&) const = default;
};

// Pure: the file's text and back. decode gives empty for anything that is not the layout.
std::string encodeGrantFile(const GrantFile& file);
GrantFile decodeGrantFile(std::string_view text);

class GrantStore {
 public:
  static constexpr std::size_t kMaxRotatedPerSession = 16;

  explicit GrantStore(std::filesystem::path file);
  // "grants.json" in the app folder.
  static std::filesystem::path defaultURL();
  const std::filesystem::path& file() const { return file_; }

  GrantFile load() const;
  // Writes `contents` unless a snapshot with a higher `generation` was written already. Blocks
  // (a file write): call on a lane.
  std::error_code save(const GrantFile& contents, std::uint64_t generation);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::uint64_t written_ = 0;
};

}  // namespace zulmo
