/*
 * Keeps the user's settings as one JSON object in memory, loaded once by the constructor and
 * written back whole by saveLocked after each setValue, and after a remove that erased something.
 * Only value, setValue and remove touch values_, each under mutex_; the typed getters go through
 * value and the typed setters through setValue. The private readers turn a missing key or a value
 * of the wrong JSON kind into a fallback, so callers never see a type error.
 */
#include "app/settings.h"

#include <limits>

#include "mcpkit/core/json_parse.h"
#include "mcpkit/stores/app_paths.h"
#include "mcpkit/stores/atomic_file.h"

namespace zulmo {
namespace {

// Any failure yields an empty object: a missing or unreadable file, text that does not parse, or a
// valid document that is not an object, such as a top-level array. So values_ is always an object,
// which find, erase and operator[] below rely on.
nlohmann::json load(const std::filesystem::path& url) {
  const auto bytes = readFile(url);
  if (!bytes) return nlohmann::json::object();
  auto document = parseJSON(*bytes);
  if (!document || !document->is_object()) return nlohmann::json::object();
  return std::move(*document);
}

}  // namespace

// values_ is loaded from url_, not from the moved-from parameter; this works because url_ is
// declared before values_ in the class and so is already set.
Settings::Settings(std::filesystem::path url) : url_(std::move(url)), values_(load(url_)) {}

std::filesystem::path Settings::defaultURL() { return appConfigDirectory() / "settings.json"; }

// Returns a copy made while the lock is held, so the caller never keeps a reference into values_
// that a later setter could change.
std::optional<nlohmann::json> Settings::value(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(std::string(key));
  if (found == values_.end()) return std::nullopt;
  return *found;
}

std::error_code Settings::setValue(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
  return saveLocked();
}

std::error_code Settings::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(std::string(key)) == 0) return {};
  return saveLocked();
}

// A folder creation error stops the write before the file is touched. error_handler_t::replace
// writes invalid UTF-8 inside a string with replacement characters instead of throwing, and
// ensure_ascii false keeps non-ASCII text as it is.
std::error_code Settings::saveLocked() const {
  if (auto ec = createDirectories(url_.parent_path(), std::filesystem::perms::owner_all)) return ec;
  // std::map keeps the keys sorted; indentation keeps the file easy to edit by hand.
  return writeFileAtomically(
      url_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

bool Settings::boolValue(std::string_view key, bool fallback) const {
  const auto stored = value(key);
  return stored && stored->is_boolean() ? stored->get<bool>() : fallback;
}

// Floats, strings and other kinds read as unset, so 4590.0 typed into the file by hand gives
// nothing. An unsigned value above the int64 maximum, such as 9223372036854775808, also reads as
// unset instead of wrapping to a negative number.
std::optional<std::int64_t> Settings::integerValue(std::string_view key) const {
  const auto stored = value(key);
  if (!stored) return std::nullopt;
  if (stored->is_number_unsigned()) {
    const auto number = stored->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (stored->is_number_integer()) return stored->get<std::int64_t>();
  return std::nullopt;
}

std::string Settings::textValue(std::string_view key) const {
  const auto stored = value(key);
  return stored && stored->is_string() ? stored->get<std::string>() : std::string();
}

// For example a stored 70000, 0, -1 or the string "8080" each give kDefaultServerPort, while 8080
// gives 8080.
int Settings::serverPort() const {
  const auto port = integerValue(serverPortKey);
  if (!port || *port <= 0 || *port > 65535) return kDefaultServerPort;
  return static_cast<int>(*port);
}

bool Settings::autoStartServer() const { return boolValue(autoStartServerKey, true); }
bool Settings::notifyOnNewClient() const { return boolValue(notifyOnNewClientKey, true); }
bool Settings::meshAdvertise() const { return boolValue(meshAdvertiseKey, true); }
bool Settings::isPaused() const { return boolValue(pausedKey, false); }
bool Settings::didOnboard() const { return boolValue(didOnboardKey, false); }
bool Settings::showInMenuBar() const { return boolValue(showInMenuBarKey, true); }
bool Settings::systemAllowShutdown() const { return boolValue(systemAllowShutdownKey, false); }

std::int64_t Settings::awakeDefaultMinutes() const {
  return integerValue(awakeDefaultMinutesKey).value_or(kDefaultAwakeMinutes);
}

std::string Settings::remindersDefaultList() const { return textValue(remindersDefaultListKey); }
std::string Settings::notesDefaultFolder() const { return textValue(notesDefaultFolderKey); }

std::filesystem::path Settings::remindersPath() const {
  auto path = textValue(remindersPathKey);
  if (path.empty()) return appDataDirectory() / "Reminders";
  return path;
}

std::error_code Settings::setServerPort(int port) { return setValue(serverPortKey, port); }
std::error_code Settings::setAutoStartServer(bool on) { return setValue(autoStartServerKey, on); }
std::error_code Settings::setNotifyOnNewClient(bool on) {
  return setValue(notifyOnNewClientKey, on);
}
std::error_code Settings::setMeshAdvertise(bool on) { return setValue(meshAdvertiseKey, on); }
std::error_code Settings::setPaused(bool paused) { return setValue(pausedKey, paused); }
std::error_code Settings::setDidOnboard(bool done) { return setValue(didOnboardKey, done); }
std::error_code Settings::setShowInMenuBar(bool show) { return setValue(showInMenuBarKey, show); }
std::error_code Settings::setAwakeDefaultMinutes(std::int64_t minutes) {
  return setValue(awakeDefaultMinutesKey, minutes);
}
std::error_code Settings::setRemindersDefaultList(const std::string& name) {
  return setValue(remindersDefaultListKey, name);
}
std::error_code Settings::setNotesDefaultFolder(const std::string& name) {
  return setValue(notesDefaultFolderKey, name);
}
std::error_code Settings::setSystemAllowShutdown(bool allowed) {
  return setValue(systemAllowShutdownKey, allowed);
}
std::error_code Settings::setRemindersPath(const std::filesystem::path& path) {
  return setValue(remindersPathKey, path.string());
}

}  // namespace zulmo
