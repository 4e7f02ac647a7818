#include "mcpkit/stores/token_store.h"

#include <array>
#include <system_error>

#include "mcpkit/core/encoding.h"
#include "mcpkit/platform/atomic_file.h"
#include "mcpkit/platform/random.h"
#include "mcpkit/stores/app_paths.h"

namespace zulmo {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxKeyFileBytes = 4096;
constexpr auto kFolderMode = std::filesystem::perms::owner_all;
constexpr auto kFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::string randomKey() {
  std::array<std::byte, kKeyBytes> bytes{};
  try {
    secureRandomBytes(bytes);
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "Zulmo could not get random bytes for a new access key");
  }
  return hexLower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

TokenStore::TokenStore(std::filesystem::path url) : url_(std::move(url)) {}

std::filesystem::path TokenStore::defaultURL() { return appDataDirectory() / "token"; }

std::optional<std::string> TokenStore::current() const {
  // Read at every request on the network threads: never a FIFO or device that could block them,
  // never a symlink's target, never more than a key's worth.
  const auto bytes = readRegularFile(url_, kMaxKeyFileBytes);
  if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
  const auto key = trim(*bytes, kWhitespaceAndNewlines);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::string TokenStore::loadOrCreate() const {
  if (auto key = current()) return *key;
  return regenerate();
}

std::string TokenStore::regenerate() const {
  std::string key = randomKey();
  // The messages name the file, never the key.
  if (auto ec = createDirectories(url_.parent_path(), kFolderMode)) {
    throw std::system_error(ec, "Zulmo could not create the folder " + url_.parent_path().string());
  }
  if (auto ec = writeFileAtomically(url_, key + "\n", kFileMode)) {
    throw std::system_error(ec, "Zulmo could not write the access key file " + url_.string());
  }
  std::error_code ec;
  std::filesystem::permissions(url_, kFileMode, std::filesystem::perm_options::replace, ec);
  if (ec) {
    throw std::system_error(ec, "Zulmo could not protect the access key file " + url_.string());
  }
  return key;
}

}  // namespace zulmo
