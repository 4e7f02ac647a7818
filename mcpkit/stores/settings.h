#pragma once
// Settings: the user's settings, one JSON object in appConfigDirectory()/"settings.json", read and
// written through SettingKey<T> (core/setting_key.h). Each key is declared once, beside the code
// that reads it; this class knows no key.
//
// The file stays the truth while the program runs: every read first checks, with one stat(),
// whether the file was replaced or changed since it was loaded (an edit by hand, another
// program), and loads it again if so. A setter rewrites the whole file atomically through the
// StoreEnv (2-space indentation, keys sorted, mode 0600, folder created 0700); the new value is in
// force before the file is written, and no read waits for that write. A missing or malformed
// file reads as empty and is left as it is until a setter runs. A failed write does not undo a
// change: the setter returns the error and the value stays in force in memory until the file
// changes again.
//
// Observers: observe(key, ...) calls back after the key's stored value changed, by a setter or by
// a reload, on the thread that made or noticed the change, with no lock held. Keep callbacks
// short; post to your own executor for real work. Drop the Subscription to stop.
// Thread-safety: every operation may be called from any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcpkit/core/setting_key.h"
#include "mcpkit/stores/store_env.h"

namespace zulmo {

class Settings {
 public:
  // An observation; ends when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        cancel_ = std::exchange(other.cancel_, {});
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (cancel_) std::exchange(cancel_, {})();
    }

   private:
    std::function<void()> cancel_;
  };

  // `env` writes the file (null: the plain file system).
  explicit Settings(std::filesystem::path url, std::shared_ptr<const StoreEnv> env = nullptr);
  // appConfigDirectory() / "settings.json".
  static std::filesystem::path defaultURL();

  const std::filesystem::path& url() const { return url_; }

  template <class T>
  T get(const SettingKey<T>& key) const {
    const auto stored = value(key.name());
    return key.read(stored ? &*stored : nullptr);
  }

  // Stores the value when it differs from the stored one. A path must be absolute after "~" is
  // expanded, and any value must be one the key's rule takes (a model address that is not on this
  // machine): others are refused with std::errc::invalid_argument and not stored. A write that
  // fails (a full disk, a file that cannot be replaced) gives its error: the value would be gone
  // at the next start, so every caller says so.
  template <class T>
  [[nodiscard]] std::error_code set(const SettingKey<T>& key,
                                    const std::type_identity_t<T>& value) {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
      if (!SettingKey<T>::expandHome(value.string()).is_absolute()) {
        return std::make_error_code(std::errc::invalid_argument);
      }
    }
    if (!key.accepts(value)) return std::make_error_code(std::errc::invalid_argument);
    return setValue(key.name(), SettingKey<T>::toJSON(value));
  }

  // The stored value, of any kind, or nothing when unset.
  std::optional<nlohmann::json> value(std::string_view key) const;
  // Writes only when the stored value differs.
  [[nodiscard]] std::error_code setValue(std::string_view key, nlohmann::json value);
  // Writes only when the key was set.
  [[nodiscard]] std::error_code remove(std::string_view key);

  [[nodiscard]] Subscription observe(std::string_view key, std::function<void()> changed);

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;
    off_t size = -1;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Observer {
    std::uint64_t id;
    std::string key;
    std::shared_ptr<std::function<void()>> changed;
  };

  // Loads the file again when it is not the one loaded; returns the keys whose value changed.
  // Requires mutex_ held.
  std::vector<std::string> refreshLocked() const;
  // Applies `edit` to the values (true when it changed them), then writes the file.
  std::error_code change(std::string_view key,
                         const std::function<bool(nlohmann::json&, std::string_view)>& edit);
  void notify(const std::vector<std::string>& keys) const;

  std::filesystem::path url_;
  std::shared_ptr<const StoreEnv> env_;
  std::mutex writeMutex_;  // one write at a time, so the last rename holds the latest values
  mutable std::mutex mutex_;
  mutable nlohmann::json values_;
  mutable std::optional<FileIdentity> loaded_;

  mutable std::mutex observersMutex_;
  std::vector<Observer> observers_;
  std::uint64_t nextObserver_ = 0;
};

}  // namespace zulmo
