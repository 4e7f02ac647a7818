#pragma once
// Settings: the user's settings, one JSON object in appConfigDirectory()/"settings.json".
//
// The file is read once, at construction; from then on the in-memory object is the truth and every
// setter rewrites the whole file atomically (2-space indentation, keys sorted, so it stays readable
// by hand; folder created 0700). A missing or malformed file loads as empty and is left as it is
// until a setter runs. Write failures do not undo a change: the setters return the error and the
// value stays in force until the app quits.
//
// Typed readers never fail: an unset key, or a stored value of the wrong JSON kind, reads as the
// key's default.
// Thread-safety: every operation is serialised by one mutex; callable from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zulmo {

class Settings {
 public:
  static constexpr std::string_view serverPortKey = "serverPort";
  static constexpr std::string_view autoStartServerKey = "autoStartServer";
  static constexpr std::string_view notifyOnNewClientKey = "notifyOnNewClient";
  static constexpr std::string_view meshAdvertiseKey = "meshAdvertise";
  static constexpr std::string_view pausedKey = "zulmoPaused";
  static constexpr std::string_view didOnboardKey = "didOnboard";
  static constexpr std::string_view showInMenuBarKey = "showInMenuBar";
  static constexpr std::string_view awakeDefaultMinutesKey = "awakeDefaultMinutes";
  static constexpr std::string_view remindersDefaultListKey = "remindersDefaultList";
  static constexpr std::string_view notesDefaultFolderKey = "notesDefaultFolder";
  static constexpr std::string_view systemAllowShutdownKey = "systemAllowShutdown";
  // Linux only: the vdir that holds the reminders lists.
  static constexpr std::string_view remindersPathKey = "remindersPath";

  static constexpr int kDefaultServerPort = 4590;
  static constexpr std::int64_t kDefaultAwakeMinutes = 60;

  explicit Settings(std::filesystem::path url);
  // appConfigDirectory() / "settings.json".
  static std::filesystem::path defaultURL();

  const std::filesystem::path& url() const { return url_; }

  // The stored value, of any kind, or nothing when unset.
  std::optional<nlohmann::json> value(std::string_view key) const;
  std::error_code setValue(std::string_view key, nlohmann::json value);
  // Writes only when the key was set.
  std::error_code remove(std::string_view key);

  // An integer in 1...65535, else 4590.
  int serverPort() const;
  // A stored bool, else true: any other stored kind counts as true.
  bool autoStartServer() const;
  bool notifyOnNewClient() const;
  bool meshAdvertise() const;
  // A stored bool, else false.
  bool isPaused() const;
  bool didOnboard() const;
  // A stored bool, else true.
  bool showInMenuBar() const;
  // A stored integer as it is (the keep-awake tools check its range), else 60.
  std::int64_t awakeDefaultMinutes() const;
  // Stored text, else "" (meaning none).
  std::string remindersDefaultList() const;
  std::string notesDefaultFolder() const;
  // A stored bool, else false.
  bool systemAllowShutdown() const;
  // Stored non-empty text, else appDataDirectory() / "Reminders".
  std::filesystem::path remindersPath() const;

  std::error_code setServerPort(int port);
  std::error_code setAutoStartServer(bool on);
  std::error_code setNotifyOnNewClient(bool on);
  std::error_code setMeshAdvertise(bool on);
  std::error_code setPaused(bool paused);
  std::error_code setDidOnboard(bool done);
  std::error_code setShowInMenuBar(bool show);
  std::error_code setAwakeDefaultMinutes(std::int64_t minutes);
  std::error_code setRemindersDefaultList(const std::string& name);
  std::error_code setNotesDefaultFolder(const std::string& name);
  std::error_code setSystemAllowShutdown(bool allowed);
  std::error_code setRemindersPath(const std::filesystem::path& path);

 private:
  bool boolValue(std::string_view key, bool fallback) const;
  std::optional<std::int64_t> integerValue(std::string_view key) const;
  std::string textValue(std::string_view key) const;
  // Requires mutex_ held.
  std::error_code saveLocked() const;

  std::filesystem::path url_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
};

}  // namespace zulmo
