#pragma once
// TokenStore: the access key file ("token"): 64 lower-case hex digits and a line feed, mode 0600 in
// a 0700 folder. Callable from any thread (writes are atomic). current() runs at every request:
// it keeps the key it read with the file's identity, size and times and reads the file again only
// when one of them changed, so a new key still applies from the next request on. Copies share
// that memory.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zulmo {

class TokenStore {
 public:
  explicit TokenStore(std::filesystem::path url);
  // appDataDirectory() / "token".
  static std::filesystem::path defaultURL();

  const std::filesystem::path& url() const { return url_; }
  // The key trimmed of white space and line breaks, or nothing when unreadable or empty.
  std::optional<std::string> current() const;
  // current(), or a new key from regenerate(). Throws std::system_error when writing fails.
  std::string loadOrCreate() const;
  // 32 random bytes as hex, written atomically, then chmod 0600. Throws std::system_error.
  std::string regenerate() const;

 private:
  struct Cache;
  std::optional<std::string> read() const;

  std::filesystem::path url_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace zulmo
