#include "mcpkit/stores/token_store.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <mutex>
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

struct TokenStore::Cache {
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> of(const std::filesystem::path& path) {
    struct stat status {};
    // lstat: a symlink in the key's place is refused by the read, so it is never a cached key.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) {
      return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return Stamp{status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim),
                 ns(status.st_ctim)};
  }

  std::mutex mutex;
  std::optional<Stamp> stamp;  // of the file `key` was read from
  std::optional<std::string> key;
};

TokenStore::TokenStore(std::filesystem::path url)
    : url_(std::move(url)), cache_(std::make_shared<Cache>()) {}

std::filesystem::path TokenStore::defaultURL() { return AppPaths::fromEnvironment().token(); }

std::optional<std::string> TokenStore::current() const {
  // A file changed within one tick of the clock that stamps it could keep its times: such a
  // stamp is not trusted, the file is read again.
  const auto stamp = Cache::of(url_);
  if (stamp) {
    std::lock_guard lock(cache_->mutex);
    if (cache_->stamp == stamp) return cache_->key;
  }
  auto key = read();
  if (stamp && Cache::of(url_) == stamp) {
    const auto age = std::chrono::system_clock::now().time_since_epoch() -
                     std::chrono::nanoseconds(stamp->changed);
    if (age > std::chrono::milliseconds(50)) {
      std::lock_guard lock(cache_->mutex);
      cache_->stamp = stamp;
      cache_->key = key;
    }
  }
  return key;
}

std::optional<std::string> TokenStore::read() const {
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
